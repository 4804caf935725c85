// A take killed without warning in the middle of recording, then recovered as the next launch
// does: the test runs this same program a second time as the recording process (the real
// recording session over scripted inputs, real movie writers, its folder held as the
// application holds a take's folder) and kills it.

#include "library/ActiveRecordings.h"
#include "library/CrashRecovery.h"
#include "library/SessionsDirectory.h"
#include "platform/core/HostClock.h"
#include "platform/media/Asset.h"
#include "platform/support/MovieProbe.h"
#include "recording/support/TakeFixture.h"
#include "session/SessionMedia.h"
#include "support/TestChild.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace norvale {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFolderVariable = "NORVALE_CRASH_DRILL_FOLDER";
constexpr const char* kStartedVariable = "NORVALE_CRASH_DRILL_STARTED";
constexpr int kFrameRate = 30;
constexpr double kStartSeconds = 1000;
constexpr auto kRecordingTime = 5s;
// The writer cuts its first fragment after 1 s of media: a take killed after 5 s has at least that
// on disk. How much more depends on how far the writer kept up (it cuts a fragment every 2 s and
// holds its newest 0.5 s back, so 2 to 2.5 s are lost when it keeps up); the test records it.
constexpr double kFirstFragmentSeconds = 1.0;

// The recording process: a take with screen, microphone and camera, fed in real time until it
// is killed.
// test-child: CrashDrillTest.RecordingProcess
TEST(CrashDrillTest, RecordingProcess) {
    const char* folderPath = std::getenv(kFolderVariable);
    const char* startedPath = std::getenv(kStartedVariable);
    if (!folderPath || !startedPath) GTEST_SKIP() << "runs only as the take of KilledTakeIsRecoveredAtTheNextLaunch";

    RecordingOptions options;
    options.frameRate = kFrameRate;
    options.recordsMicrophone = true;
    options.recordsCamera = true;
    options.systemAudio = false;
    testing::TakeFixture take({.options = options, .withMicrophone = true, .withCamera = true, .folder = folderPath});
    ActiveRecordings::insert(take.folder);
    ASSERT_TRUE(ActiveRecordings::holdsLock(take.folder));
    ASSERT_TRUE(testing::await(take.session->prepare()));
    take.at(kStartSeconds);
    ASSERT_TRUE(take.session->start());
    std::ofstream(startedPath) << "started";

    const auto began = std::chrono::steady_clock::now();
    const int64_t audioFrames = 48000 / kFrameRate;
    for (int64_t k = 0;; ++k) {
        const auto due = began + std::chrono::nanoseconds(k * 1'000'000'000 / kFrameRate);
        std::this_thread::sleep_until(due);
        const int64_t ns = platform::secondsToNs(kStartSeconds) + k * 1'000'000'000 / kFrameRate;
        take.scheduler.manualClock().setNs(ns);
        take.screen->deliverFrame(testing::frameAt(ns, static_cast<int>(k * 3 % 256)));
        take.microphone->deliver(testing::toneAt(ns, audioFrames, 1, k * audioFrames));
        take.camera->deliver(testing::frameAt(ns, 60), *take.session->queues().camera);
        take.settle();
    }
}

std::map<std::string, std::filesystem::file_time_type> modificationTimes(const SessionFolder& folder) {
    std::map<std::string, std::filesystem::file_time_type> times;
    for (const auto& entry : std::filesystem::directory_iterator(folder.url))
        times[entry.path().filename().string()] = entry.last_write_time();
    return times;
}

TEST(CrashDrillTest, KilledTakeIsRecoveredAtTheNextLaunch) {
    QTemporaryDir dir;
    const std::filesystem::path recordingsFolder = dir.path().toStdString();
    const auto sessions = sessionsDirectory(recordingsFolder);
    ASSERT_TRUE(sessions);
    const SessionFolder folder{*sessions / "2026-12-16 10-00-00"};
    const std::filesystem::path started = recordingsFolder / "started";

    pid_t child = testing::spawnTestChild("CrashDrillTest.RecordingProcess",
                                          {std::string(kFolderVariable) + "=" + folder.url.string(),
                                           std::string(kStartedVariable) + "=" + started.string()});
    ASSERT_NE(child, -1);

    for (int i = 0; i < 6000 && !std::filesystem::exists(started); ++i) {
        if (::waitpid(child, nullptr, WNOHANG) == child) {
            child = -1;
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(child, -1) << "the recording process ended before its take started";
    const auto takeStarted = std::chrono::steady_clock::now();
    if (!std::filesystem::exists(started)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        FAIL() << "the take never started";
    }

    // While the take runs, a launch of another copy leaves it alone.
    std::this_thread::sleep_until(takeStarted + 2s);
    EXPECT_TRUE(ActiveRecordings::contains(folder));
    EXPECT_TRUE(CrashRecovery::recoverInterruptedSessions(recordingsFolder).empty());
    auto during = SessionManifest::read(folder);
    ASSERT_TRUE(during);
    EXPECT_EQ(during->status, SessionManifest::Status::recording);

    std::this_thread::sleep_until(takeStarted + kRecordingTime);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    const double killedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - takeStarted).count();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(ActiveRecordings::contains(folder));   // the kernel let the dead take's lock go

    const auto recovered = CrashRecovery::recoverInterruptedSessions(recordingsFolder);
    ASSERT_EQ(recovered, std::vector<SessionFolder>{folder});
    auto manifest = SessionManifest::read(folder);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->status, SessionManifest::Status::recovered);
    EXPECT_EQ(manifest->stopReason, std::optional<std::string>("interrupted"));
    EXPECT_TRUE(manifest->hasCamera);
    EXPECT_TRUE(manifest->hasMicrophone);
    ASSERT_TRUE(manifest->duration);
    EXPECT_LE(*manifest->duration, killedAfter);
    EXPECT_GE(*manifest->duration, kFirstFragmentSeconds) << "killed after " << killedAfter << " s";
    ::testing::Test::RecordProperty("killedAfterSeconds", std::to_string(killedAfter));
    ::testing::Test::RecordProperty("recoveredSeconds", std::to_string(*manifest->duration));

    for (const auto& movie : {folder.screenURL(), folder.cameraURL(), folder.audioURL()}) {
        SCOPED_TRACE(movie.filename().string());
        const auto probed = testing::probeMovie(movie.string());
        ASSERT_TRUE(probed);
        EXPECT_EQ(probed->formatName.rfind("mov", 0), 0u);
        EXPECT_GT(probed->durationSeconds, 0.0);
        EXPECT_LE(probed->endSeconds(), killedAfter);
        const auto asset = platform::Asset::open(movie.string());
        ASSERT_TRUE(asset);
        EXPECT_FALSE((*asset)->containsFragments());
    }
    const auto probedScreen = testing::probeMovie(folder.screenURL().string());
    ASSERT_TRUE(probedScreen);
    EXPECT_NEAR(probedScreen->endSeconds(), *manifest->duration, 0.05);
    // The duration is the screen movie's own, its first frame's offset counted once.
    ASSERT_EQ(probedScreen->streams.size(), 1u);
    EXPECT_NEAR(probedScreen->streams[0].startSeconds + probedScreen->streams[0].durationSeconds, *manifest->duration,
                1.0 / kFrameRate + 1e-6);
    ::testing::Test::RecordProperty("screenStartSeconds", std::to_string(probedScreen->streams[0].startSeconds));
    EXPECT_FALSE(std::filesystem::exists(folder.fileURL(".screen.mov.recovering.mov")));

    auto media = SessionMedia::load(folder);
    ASSERT_TRUE(media) << description(media.error()).toStdString();
    EXPECT_EQ(media->contentSize, (platform::Size{320, 240}));
    EXPECT_TRUE(media->cameraTrack);
    EXPECT_TRUE(media->microphoneTrack);
    EXPECT_FALSE(media->screen->containsFragments());

    // The next launch finds nothing to do and touches nothing.
    const auto before = modificationTimes(folder);
    std::this_thread::sleep_for(20ms);   // so a rewrite would show in the times
    EXPECT_TRUE(CrashRecovery::recoverInterruptedSessions(recordingsFolder).empty());
    EXPECT_EQ(modificationTimes(folder), before);
}

}  // namespace
}  // namespace norvale

