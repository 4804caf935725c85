// A take whose process is killed while writing: the movies written as fragments stay playable
// up to their last fragment, open for editing, and can be rewritten into plain movies; killed
// while its sources are quiet, they hold what came before. The test runs this same program a
// second time as the writer and kills it.

#include "platform/media/Asset.h"
#include "platform/core/HostClock.h"
#include "platform/media/MovieRewriter.h"
#include "platform/support/MovieProbe.h"
#include "recording/AudioLane.h"
#include "recording/VideoLane.h"
#include "recording/WriterSettings.h"
#include "recording/support/SyntheticMedia.h"
#include "session/SessionMedia.h"
#include "support/TestChild.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace norvale {
namespace {

using namespace platform;
constexpr const char* kWriterFolderVariable = "NORVALE_KILLED_WRITER_FOLDER";
// When set, the writer's sources go quiet (as in a pause) after this many milliseconds of take.
constexpr const char* kWriterQuietVariable = "NORVALE_KILLED_WRITER_QUIET_AFTER_MS";
constexpr int64_t kFrameNs = 1'000'000'000 / 30;
constexpr int64_t kAudioBufferNs = 10'000'000;
constexpr auto kWritingTime = std::chrono::seconds(5);

// The writer: records the screen and the microphone in real time until it is killed.
// test-child: KilledWriterTest.WriterProcess
TEST(KilledWriterTest, WriterProcess) {
    const char* folderPath = std::getenv(kWriterFolderVariable);
    if (!folderPath) GTEST_SKIP() << "runs only as the writer of KillingTheWriterLeavesPlayableMovies";
    const SessionFolder folder{folderPath};
    SessionManifest manifest;
    manifest.hasMicrophone = true;
    ASSERT_TRUE(manifest.write(folder));

    SharedRecordingClock clock(SystemClock::shared());
    SerialQueue screenQueue("org.norvale.Norvale.capture.screen");
    SerialQueue audioQueue("org.norvale.Norvale.capture.audio");
    auto screen = VideoLane::screen(folder.screenURL().string(), screenQueue, clock);
    AudioLane audio(folder.audioURL().string(), audioQueue, clock, true, false);
    testing::Waiter<bool> screenOpened;
    testing::Waiter<bool> audioOpened;
    screen->open(WriterSettings::screen(320, 240, 30), {}, [&](Expected<void, RecordingError> r) { screenOpened.set(r.hasValue()); });
    audio.open({}, [&](Expected<void, RecordingError> r) { audioOpened.set(r.hasValue()); });
    ASSERT_TRUE(screenOpened.get());
    ASSERT_TRUE(audioOpened.get());
    const int64_t anchor = hostTimeNs();
    clock.start(testing::hostNs(anchor));
    screenQueue.sync([&] { screen->start(testing::hostNs(anchor)); });
    audioQueue.sync([&] { audio.start(testing::hostNs(anchor)); });
    std::ofstream(folder.fileURL("writing")) << "started";

    const char* quietText = std::getenv(kWriterQuietVariable);
    const int64_t quietAt = quietText ? anchor + std::atoll(quietText) * 1'000'000 : INT64_MAX;
    int64_t nextFrame = anchor;
    int64_t nextAudio = anchor;
    for (int64_t frames = 0;; ) {
        if (std::min(nextAudio, nextFrame) >= quietAt) {
            std::ofstream(folder.fileURL("quiet")) << "quiet";
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        if (nextAudio <= nextFrame) {
            const int64_t first = (nextAudio - anchor) * 48 / 1'000'000;
            audioQueue.async([&audio, t = nextAudio, first] {
                const auto tone = testing::toneAt(t, 480, 1, first);
                audio.append(tone, AudioLane::Source::processedMicrophone);
                audio.append(tone, AudioLane::Source::rawMicrophone);
            });
            nextAudio += kAudioBufferNs;
        } else {
            const int shade = static_cast<int>(frames++ * 4);
            screenQueue.async([&screen, t = nextFrame, shade] { screen->append(testing::frameAt(t, shade)); });
            nextFrame += kFrameNs;
        }
        const int64_t wake = std::min(nextAudio, nextFrame);
        const int64_t now = hostTimeNs();
        if (wake > now) std::this_thread::sleep_for(std::chrono::nanoseconds(wake - now));
    }
}

// Runs this program again as the writer of a take into `folderPath`; its extra environment
// `extra` ("NAME=value" entries).
pid_t spawnWriter(const std::string& folderPath, std::vector<std::string> extra = {}) {
    extra.push_back(std::string(kWriterFolderVariable) + "=" + folderPath);
    return testing::spawnTestChild("KilledWriterTest.WriterProcess", std::move(extra));
}

TEST(KilledWriterTest, KillingTheWriterLeavesPlayableMovies) {
    QTemporaryDir dir;
    const std::string folderPath = dir.filePath("Take").toStdString();
    std::filesystem::create_directories(folderPath);
    const SessionFolder folder{folderPath};

    const pid_t child = spawnWriter(folderPath);
    ASSERT_GT(child, 0);

    // Wait for the take to start, let it write, then kill it without warning.
    const auto started = folder.fileURL("writing");
    for (int i = 0; i < 600 && !std::filesystem::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool didStart = std::filesystem::exists(started);
    if (didStart) std::this_thread::sleep_for(kWritingTime);
    // A loaded machine encodes behind real time: the kill waits until both movies hold three
    // seconds of fragments (the bound only ends a hung writer).
    const auto holdsThreeSeconds = [&] {
        for (const auto& movie : {folder.screenURL(), folder.audioURL()}) {
            const auto probed = testing::probeMovie(movie.string());
            if (!probed || probed->endSeconds() < 3.0) return false;
        }
        return true;
    };
    for (int i = 0; didStart && i < 900 && !holdsThreeSeconds(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(didStart);
    ASSERT_TRUE(WIFSIGNALED(status));

    for (const auto& movie : {folder.screenURL(), folder.audioURL()}) {
        SCOPED_TRACE(movie.filename().string());
        auto probed = testing::probeMovie(movie.string());
        ASSERT_TRUE(probed);
        EXPECT_GE(probed->endSeconds(), 3.0 - 1e-3);
    }
    auto media = SessionMedia::load(folder);
    ASSERT_TRUE(media);
    EXPECT_GE(media->duration.seconds(), 3.0 - 1e-3);
    EXPECT_EQ(media->contentSize, (Size{320, 240}));
    EXPECT_TRUE(media->microphoneTrack);
    EXPECT_TRUE(media->screen->containsFragments());

    for (const auto& movie : {folder.screenURL(), folder.audioURL()}) {
        SCOPED_TRACE(movie.filename().string());
        const auto duration = rewriteMovie(movie.string());
        ASSERT_TRUE(duration);
        EXPECT_GE(duration->seconds(), 3.0 - 1e-3);
        auto asset = Asset::open(movie.string());
        ASSERT_TRUE(asset);
        EXPECT_FALSE((*asset)->containsFragments());
    }
    auto rewritten = SessionMedia::load(folder);
    ASSERT_TRUE(rewritten);
    ASSERT_TRUE(rewritten->microphoneTrack);
    EXPECT_FALSE(rewritten->systemAudioTrack);   // the raw microphone is never taken for it
}

// Sources that go quiet, as in a pause, leave what came before them on disk however long the
// quiet lasts: a writer killed during it keeps every movie up to where its sources stopped.
TEST(KilledWriterTest, AWriterKilledWhileItsSourcesAreQuietKeepsWhatCameBefore) {
    QTemporaryDir dir;
    const std::string folderPath = dir.filePath("Take").toStdString();
    std::filesystem::create_directories(folderPath);
    const SessionFolder folder{folderPath};
    constexpr double kQuietAfterSeconds = 2.5;
    const pid_t child = spawnWriter(folderPath, {std::string(kWriterQuietVariable) + "=2500"});
    ASSERT_GT(child, 0);
    const auto quiet = folder.fileURL("quiet");
    for (int i = 0; i < 600 && !std::filesystem::exists(quiet); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool wentQuiet = std::filesystem::exists(quiet);
    // Every movie holds what came before the quiet, all but its last packets (the bound only
    // ends a writer that never gets there).
    const auto holdsWhatCameBefore = [&] {
        for (const auto& movie : {folder.screenURL(), folder.audioURL()}) {
            const auto probed = testing::probeMovie(movie.string());
            if (!probed || probed->endSeconds() < kQuietAfterSeconds - 0.1) return false;
        }
        return true;
    };
    for (int i = 0; wentQuiet && i < 100 && !holdsWhatCameBefore(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    ASSERT_TRUE(wentQuiet);
    for (const auto& movie : {folder.screenURL(), folder.audioURL()}) {
        SCOPED_TRACE(movie.filename().string());
        const auto duration = rewriteMovie(movie.string());
        ASSERT_TRUE(duration);
        EXPECT_GE(duration->seconds(), kQuietAfterSeconds - 0.1);
        EXPECT_LE(duration->seconds(), kQuietAfterSeconds + 0.05);
    }
}

}  // namespace
}  // namespace norvale

