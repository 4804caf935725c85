// test-resources: x11-desktop pulse-sink
// Whole takes of the test display through the recording session with the X11 screen capture
// and the sound server's monitor: the movies hold what was on screen (a window moved during the
// take, not one of our own windows) and the tone that played, from the first moment of a take
// begun without a countdown while it already played; closing a recorded window ends its take; a
// window of odd size is recorded one to one; a take of a still window killed without warning
// keeps its picture up to its last moments. The microphone and the camera are stand-ins fed in
// real time.

#include "capture/CaptureSourceResolution.h"
#include "capture/ScreenCapture.h"
#include "capture/SourceCatalog.h"
#include "library/CrashRecovery.h"
#include "library/SessionsDirectory.h"
#include "platform/media/AssetReader.h"
#include "platform/support/MovieProbe.h"
#include "platform/x11/X11ShareableContent.h"
#include "recording/RecordingSession.h"
#include "recording/support/RecordingFakes.h"
#include "recording/support/SyntheticMedia.h"
#include "recording/support/TakeDirectory.h"
#include "session/SessionMedia.h"
#include "support/MissingService.h"
#include "support/X11TestWindow.h"
#include "support/TestChild.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace norvale;
using norvale::testing::X11TestWindow;

namespace {

bool hasTestServices() { return std::getenv("DISPLAY") && std::getenv("PULSE_SERVER"); }

// Runs the GUI thread's event loop for a while, as the application does during a take.
void pumpFor(double seconds) {
    QElapsedTimer timer;
    timer.start();
    norvale::testing::pumpUntil([&] { return timer.elapsed() >= static_cast<qint64>(seconds * 1000); });
}

// Resolves a source against what the X server shows now, as the source catalogue does.
platform::Expected<ResolvedCaptureSource, SourceError> resolveNow(const std::function<CaptureSource(const DisplayInfo&)>& source) {
    platform::X11ShareableContent provider;
    const platform::DisplayLayout layout = provider.displayLayout();
    ResolutionInputs inputs;
    inputs.displays = SourceCatalog::currentDisplays(provider);
    inputs.ownProcessID = static_cast<int32_t>(getpid());
    inputs.rootSpace = layout.rootSpace;
    const auto right = std::find_if(inputs.displays.begin(), inputs.displays.end(),
                                    [](const DisplayInfo& d) { return platform::x11MonitorName(d.id) == QStringLiteral("NV-RIGHT"); });
    if (right == inputs.displays.end()) return platform::unexpected(SourceError::of(SourceError::Code::displayUnavailable));
    return resolveCaptureSource(source(*right), provider, inputs);
}

// One take through the recording session with the X11 screen capture, the way the application
// assembles it, and stand-in microphone and camera fed in real time from a thread of their own.
class RealTake {
public:
    // The take's folder is `into`, or one of its own.
    RealTake(ResolvedCaptureSource source, RecordingOptions options, std::optional<SessionFolder> into = std::nullopt) {
        folder = into ? *into : SessionFolder{std::filesystem::path(m_dir->path().toStdString()) / "2026-12-16 10.00.00"};
        std::filesystem::create_directories(folder.url);
        camera->dimensions = RecordingCamera::Dimensions{320, 240};
        RecordingSession::Environment env;
        env.makeScreenCapture = [](const ResolvedCaptureSource& src, const RecordingOptions& opts, const CaptureQueues& queues) {
            return std::make_unique<ScreenCapture>(src.filter, src.displayID, src.source.kind(), queues,
                                                   ScreenStreamSettings::from(src, opts));
        };
        RecordingRequest request{folder,         std::move(source), options, microphone, camera, QStringLiteral("Sine Input"),
                                 QStringLiteral("Test Camera")};
        session = RecordingSession::make(std::move(request), std::move(env));
        norvale::testing::collectEvents(session->events(), events, m_eventsFinished);
    }
    ~RealTake() {
        stopFeeding();
        if (session->phase() != RecordingSession::Phase::finished && session->phase() != RecordingSession::Phase::discarded)
            norvale::testing::awaitVoid(session->discard());
        // The take's own work on the GUI thread ends with its events.
        norvale::testing::pumpUntil([this] { return *m_eventsFinished; });
    }

    // Prepares and starts the take; the stand-in inputs deliver from then on.
    bool begin() {
        const auto prepared = norvale::testing::await(session->prepare());
        if (!prepared) return false;
        m_feeder = std::thread([this] { feed(); });
        return session->start().has_value();
    }
    void stopFeeding() {
        m_stop = true;
        if (m_feeder.joinable()) m_feeder.join();
    }

    std::unique_ptr<QTemporaryDir> m_dir = norvale::testing::takeDirectory();   // kept under $NORVALE_TEST_KEEP_DIR
    SessionFolder folder;
    std::shared_ptr<norvale::testing::FakeMicrophone> microphone = std::make_shared<norvale::testing::FakeMicrophone>();
    std::shared_ptr<norvale::testing::FakeCamera> camera = std::make_shared<norvale::testing::FakeCamera>();
    std::shared_ptr<RecordingSession> session;
    std::shared_ptr<std::vector<RecordingEvent>> events = std::make_shared<std::vector<RecordingEvent>>();

private:
    // 0.1 s of 440 Hz tone every 0.1 s and a camera frame every 1/15 s, stamped with the host
    // clock when they are due, as the devices stamp theirs.
    void feed() {
        constexpr int64_t kChunk = 4800;
        const int64_t start = platform::hostTimeNs();
        int64_t samples = 0, frames = 0;
        while (!m_stop) {
            const int64_t now = platform::hostTimeNs();
            const int64_t nextChunk = start + samples * platform::kNsPerSecond / 48000;
            const int64_t nextFrame = start + frames * platform::kNsPerSecond / 15;
            if (now >= nextChunk) {
                microphone->deliver(norvale::testing::toneAt(nextChunk, kChunk, 1, samples));
                samples += kChunk;
            }
            if (now >= nextFrame) {
                camera->deliver(norvale::testing::frameAt(nextFrame), *session->queues().camera);
                ++frames;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::thread m_feeder;
    std::atomic<bool> m_stop{false};
    std::shared_ptr<bool> m_eventsFinished = std::make_shared<bool>(false);
};

struct Rgb {
    int r, g, b;
};
Rgb pixelAt(const platform::PixelBuffer& p, int x, int y) {
    const uint8_t* px = p.planeData(0) + static_cast<size_t>(y) * static_cast<size_t>(p.bytesPerRow(0)) + static_cast<size_t>(x) * 4;
    return {px[2], px[1], px[0]};
}

// Where a colour lies in a picture: its bounding box and pixel count.
struct Patch {
    int count = 0;
    int minX = INT32_MAX, minY = INT32_MAX, maxX = -1, maxY = -1;
};
template <class Match>
Patch findPatch(const platform::PixelBuffer& p, Match match) {
    Patch patch;
    for (int y = 0; y < p.height(); ++y) {
        for (int x = 0; x < p.width(); ++x) {
            if (!match(pixelAt(p, x, y))) continue;
            ++patch.count;
            patch.minX = std::min(patch.minX, x);
            patch.minY = std::min(patch.minY, y);
            patch.maxX = std::max(patch.maxX, x);
            patch.maxY = std::max(patch.maxY, y);
        }
    }
    return patch;
}
bool isRed(Rgb c) { return c.r > 170 && c.g < 90 && c.b < 90; }
bool isMagenta(Rgb c) { return c.r > 170 && c.g < 90 && c.b > 170; }

TEST(ScreenTakeTest, ARegionTakeRecordsTheScreenWithoutOurWindowsAndTheSystemAudio) {
    if (!hasTestServices()) NORVALE_MISSING_SERVICE() << "needs the test display and sound server";
    QTemporaryDir toneDir;
    const QString tone = toneDir.filePath("tone.wav");
    ASSERT_EQ(QProcess::execute("sox", {"-n", "-r", "48000", "-c", "2", tone, "synth", "2", "sine", "1000", "vol", "0.5"}), 0);

    // Both windows lie on the right monitor, inside the recorded region that starts at its corner.
    constexpr int kLeft = 1920;
    X11TestWindow red(QStringLiteral("take-red-%1").arg(getpid()), QStringLiteral("#dd2222"), kLeft + 80, 80, 200, 150);
    // Ours, above the red window and over part of it: left out, so the red window shows in full.
    X11TestWindow ours(QStringLiteral("take-ours-%1").arg(getpid()), QStringLiteral("#ff00ff"), kLeft + 160, 120, 160, 120);
    ours.claimForThisProcess();
    ours.raise();
    const platform::Rect before = red.rect();

    const auto resolved = resolveNow([](const DisplayInfo& d) { return CaptureSource::region(d.id, platform::Rect(0, 0, 640, 360)); });
    ASSERT_TRUE(resolved) << description(resolved.error()).toStdString();
    EXPECT_EQ(resolved->pixelSize, (platform::Size{640, 360}));
    RecordingOptions options;
    options.frameRate = 30;
    options.showsCursor = false;
    options.systemAudio = true;
    options.recordsMicrophone = true;
    options.recordsCamera = true;

    RealTake take(*resolved, options);
    ASSERT_TRUE(take.begin());
    pumpFor(0.8);
    const int64_t moveNs = platform::hostTimeNs();
    red.move(kLeft + 380, 180);
    const int64_t movedNs = platform::hostTimeNs();
    const platform::Rect after = red.rect();
    QProcess player;
    const int64_t playNs = platform::hostTimeNs();
    player.start("paplay", {tone});
    // The player returns once the sink has played its sound.
    ASSERT_TRUE(norvale::testing::pumpUntil([&] { return player.state() == QProcess::NotRunning; }));
    const int64_t playedNs = platform::hostTimeNs();
    pumpFor(0.6);
    const auto stopped = norvale::testing::await(take.session->stop(StopReason::user(), false));
    take.stopFeeding();
    ASSERT_TRUE(stopped) << description(stopped.error()).toStdString();
    EXPECT_TRUE(stopped->hasSystemAudio);
    ASSERT_TRUE(stopped->duration.has_value());
    ASSERT_TRUE(stopped->anchorHostTime.has_value());
    // Seconds of movie time at a host time (the take was never paused).
    const auto movieSeconds = [anchor = static_cast<int64_t>(*stopped->anchorHostTime)](int64_t ns) {
        return platform::nsToSeconds(ns - anchor);
    };
    const double seconds = *stopped->duration;

    const auto media = SessionMedia::load(take.folder);
    ASSERT_TRUE(media) << description(media.error()).toStdString();
    EXPECT_EQ(media->screenTrack.naturalSize, (platform::Size{640, 360}));
    ASSERT_TRUE(media->systemAudioTrack.has_value());
    ASSERT_TRUE(media->microphoneTrack.has_value());
    ASSERT_TRUE(media->cameraTrack.has_value());

    // The picture: the red window where it was, then where it went; never our window.
    auto screen = platform::Asset::open(take.folder.screenURL().string());
    ASSERT_TRUE(screen);
    auto frames = platform::AssetReader::create(**screen, media->screenTrack);
    ASSERT_TRUE(frames);
    std::vector<Patch> reds;
    std::vector<double> times;
    int magentaPixels = 0;
    while (auto frame = (*frames)->copyNextSampleBuffer()) {
        reds.push_back(findPatch(frame->pixelBuffer(), isRed));
        times.push_back(frame->presentationTime().seconds());
        magentaPixels += findPatch(frame->pixelBuffer(), isMagenta).count;
    }
    EXPECT_EQ(magentaPixels, 0);
    // At most the configured rate.
    EXPECT_LE(static_cast<double>(reds.size()), seconds * 30 + 2);
    ASSERT_GE(reds.size(), 2u);
    auto expectAt = [](const Patch& patch, const platform::Rect& window, const char* when) {
        SCOPED_TRACE(when);
        const int x = static_cast<int>(window.minX()) - kLeft, y = static_cast<int>(window.minY());
        EXPECT_NEAR(patch.minX, x, 2);
        EXPECT_NEAR(patch.minY, y, 2);
        EXPECT_NEAR(patch.maxX, x + 199, 2);
        EXPECT_NEAR(patch.maxY, y + 149, 2);
        EXPECT_NEAR(patch.count, 200 * 150, 200 * 150 / 20);   // whole: nothing of ours drawn over it
    };
    expectAt(reds.front(), before, "first frame");
    expectAt(reds.back(), after, "last frame");
    // The move shows in the frames of the time it happened. The bound after it is the capture's
    // lag on a loaded machine (a frame is stamped when grabbed, not when written), not a speed.
    const auto moved = std::find_if(reds.begin(), reds.end(), [&](const Patch& p) {
        return std::abs(p.minX - (static_cast<int>(after.minX()) - kLeft)) <= 2 && p.count > 200 * 150 * 9 / 10;
    });
    ASSERT_NE(moved, reds.end());
    const double movedAt = times[static_cast<size_t>(moved - reds.begin())];
    EXPECT_GE(movedAt, movieSeconds(moveNs));
    EXPECT_LE(movedAt, movieSeconds(movedNs) + 0.5);

    // The sound: the system-audio track holds the 1 kHz tone for as long as it played.
    auto audio = platform::Asset::open(take.folder.audioURL().string());
    ASSERT_TRUE(audio);
    auto reader = platform::AssetReader::create(**audio, *media->systemAudioTrack);
    ASSERT_TRUE(reader);
    std::vector<float> left;
    while (auto buffer = (*reader)->copyNextSampleBuffer()) {
        const platform::AudioBuffer& b = buffer->audioBuffer();
        for (int64_t f = 0; f < b.frameCount(); ++f) left.push_back(b.sample(f, 0));
    }
    const auto loud = [&](size_t i) { return std::fabs(left[i]) > 0.2f; };
    size_t first = 0, last = left.size();
    while (first < left.size() && !loud(first)) ++first;
    while (last > first && !loud(last - 1)) --last;
    ASSERT_LT(first, last) << "no tone in the system audio";
    EXPECT_NEAR(static_cast<double>(last - first) / 48000.0, 2.0, 0.2);
    // In step with the picture: not before the player started, and over when it returned.
    const double trackStart = media->systemAudioTrack->start.seconds();
    EXPECT_GE(trackStart + static_cast<double>(first) / 48000.0, movieSeconds(playNs));
    EXPECT_NEAR(trackStart + static_cast<double>(last) / 48000.0, movieSeconds(playedNs), 0.25);
    // Frequency from the rising zero crossings of the middle of the tone.
    const size_t from = first + 4800, to = last - 4800;
    ASSERT_LT(from, to);
    int rising = 0;
    for (size_t i = from + 1; i < to; ++i) rising += left[i - 1] < 0 && left[i] >= 0;
    const double frequency = rising / (static_cast<double>(to - from) / 48000.0);
    EXPECT_NEAR(frequency, 1000.0, 1000.0 * 0.02);
}

TEST(ScreenTakeTest, ClosingTheRecordedWindowEndsTheTake) {
    if (!hasTestServices()) NORVALE_MISSING_SERVICE() << "needs the test display and sound server";
    auto window = std::make_unique<X11TestWindow>(QStringLiteral("take-window-%1").arg(getpid()), QStringLiteral("#3366cc"),
                                                  2750, 700, 300, 200);
    const uint32_t id = window->id();
    const auto resolved = resolveNow([id](const DisplayInfo&) { return CaptureSource::window(id); });
    ASSERT_TRUE(resolved) << description(resolved.error()).toStdString();
    RecordingOptions options;
    options.frameRate = 30;

    RealTake take(*resolved, options);
    ASSERT_TRUE(take.begin());
    pumpFor(1.0);
    window->close();
    ASSERT_TRUE(norvale::testing::pumpUntil([&] { return take.session->phase() == RecordingSession::Phase::finished; }));
    take.stopFeeding();
    const auto stopped = std::find_if(take.events->begin(), take.events->end(), [](const RecordingEvent& e) {
        return std::holds_alternative<RecordingEvent::Stopped>(e.value);
    });
    ASSERT_NE(stopped, take.events->end());
    EXPECT_EQ(std::get<RecordingEvent::Stopped>(stopped->value).reason, StopReason::sourceUnavailable("The window was closed."));
    const SessionManifest manifest = take.session->manifest();
    EXPECT_EQ(manifest.stopReason, "sourceUnavailable: The window was closed.");
    const auto media = SessionMedia::load(take.folder);
    ASSERT_TRUE(media) << description(media.error()).toStdString();
    EXPECT_GT(media->manifest.duration.value_or(0), 0.5);
}

}  // namespace

// Nothing on the recorded region changes during the take: the picture from before the start
// opens the movie at zero and lasts to the stop, so the movie is as long as the take.
TEST(ScreenTakeTest, AStillRegionIsRecordedForTheWholeTake) {
    if (!hasTestServices()) NORVALE_MISSING_SERVICE() << "needs the test display and sound server";
    X11TestWindow green(QStringLiteral("still-green-%1").arg(getpid()), QStringLiteral("#22aa44"), 1920 + 1200, 600, 200, 150);
    const platform::Rect shown = green.rect();
    pumpFor(0.3);
    const auto resolved = resolveNow([&](const DisplayInfo& d) {
        return CaptureSource::region(d.id, platform::Rect(shown.minX() - 1920 - 20, shown.minY() - 20, 320, 240));
    });
    ASSERT_TRUE(resolved) << description(resolved.error()).toStdString();
    RecordingOptions options;
    options.frameRate = 30;
    options.showsCursor = false;

    RealTake take(*resolved, options);
    ASSERT_TRUE(take.begin());
    pumpFor(1.5);
    const auto stopped = norvale::testing::await(take.session->stop(StopReason::user(), false));
    take.stopFeeding();
    ASSERT_TRUE(stopped) << description(stopped.error()).toStdString();
    ASSERT_TRUE(stopped->duration.has_value());

    const auto media = SessionMedia::load(take.folder);
    ASSERT_TRUE(media) << description(media.error()).toStdString();
    auto screen = platform::Asset::open(take.folder.screenURL().string());
    ASSERT_TRUE(screen);
    EXPECT_NEAR((*screen)->duration().seconds(), *stopped->duration, 1.0 / 30 + 1e-3);
    auto frames = platform::AssetReader::create(**screen, media->screenTrack);
    ASSERT_TRUE(frames);
    std::vector<double> times;
    int greenPixels = 0;
    while (auto frame = (*frames)->copyNextSampleBuffer()) {
        times.push_back(frame->presentationTime().seconds());
        greenPixels = findPatch(frame->pixelBuffer(), [](Rgb c) { return c.g > 130 && c.r < 80 && c.b < 100; }).count;
    }
    ASSERT_FALSE(times.empty()) << "a still region recorded no picture";
    EXPECT_NEAR(times.front(), media->screenTrack.start.seconds(), 1e-3);
    EXPECT_NEAR(greenPixels, 200 * 150, 200 * 150 / 20);
}

// Keeps the default sink suspended, or awake, while it lives; the sink is awake after it. A
// suspended sink plays nothing, and its monitor delivers nothing.
class DefaultSinkSuspension {
public:
    explicit DefaultSinkSuspension(bool suspended)
        : m_sink(norvale::testing::runProgram("pactl", {"get-default-sink"}).trimmed()),
          m_applied(QProcess::execute("pactl", {"suspend-sink", m_sink, suspended ? "1" : "0"}) == 0) {}
    ~DefaultSinkSuspension() { QProcess::execute("pactl", {"suspend-sink", m_sink, "0"}); }
    DefaultSinkSuspension(const DefaultSinkSuspension&) = delete;
    DefaultSinkSuspension& operator=(const DefaultSinkSuspension&) = delete;
    bool applied() const { return m_applied; }

private:
    QString m_sink;
    bool m_applied;
};

// A take with system audio and no microphone while nothing plays on the default sink, running
// or suspended (its monitor then delivers nothing at all): the system-audio track is silence as
// long as the picture, from time zero, and the take records no gap, least of all one of the
// microphone it does not have.
TEST(ScreenTakeTest, SystemAudioWithNothingPlayingIsSilenceForTheWholeTake) {
    if (!hasTestServices()) NORVALE_MISSING_SERVICE() << "needs the test display and sound server";
    for (const bool suspended : {false, true}) {
        SCOPED_TRACE(suspended ? "suspended sink" : "idle sink");
        DefaultSinkSuspension sinkState(suspended);
        ASSERT_TRUE(sinkState.applied());
        const auto resolved = resolveNow([](const DisplayInfo& d) { return CaptureSource::region(d.id, platform::Rect(0, 0, 320, 240)); });
        ASSERT_TRUE(resolved) << description(resolved.error()).toStdString();
        RecordingOptions options;
        options.frameRate = 30;
        options.showsCursor = false;
        options.systemAudio = true;
        options.recordsMicrophone = false;

        RealTake take(*resolved, options);
        ASSERT_TRUE(take.begin());
        pumpFor(1.7);
        const auto stopped = norvale::testing::await(take.session->stop(StopReason::user(), false));
        take.stopFeeding();
        ASSERT_TRUE(stopped) << description(stopped.error()).toStdString();
        EXPECT_TRUE(stopped->hasSystemAudio);
        ASSERT_TRUE(stopped->duration.has_value());

        const auto screen = norvale::testing::probeMovie(take.folder.screenURL().string());
        ASSERT_TRUE(screen);
        const auto sound = norvale::testing::decodeAudioTrack(take.folder.audioURL().string(), 0);
        ASSERT_TRUE(sound);
        const double soundSeconds = static_cast<double>(sound->size()) / 48000;
        EXPECT_NEAR(soundSeconds, screen->endSeconds(), 2.0 / 30) << "picture " << screen->endSeconds() << " s";
        for (float s : *sound) ASSERT_LE(std::abs(s), 1e-3f) << "sound where nothing played";

        const auto manifest = SessionManifest::read(take.folder);
        ASSERT_TRUE(manifest);
        for (const SessionManifest::Gap& gap : manifest->gaps)
            ADD_FAILURE() << "a " << gap.stream << " gap from " << gap.start << " s: " << gap.reason;
    }
}

// A display take started as soon as it is prepared (no countdown) while a tone already plays on
// the default sink: the system-audio track holds the tone from the take's first moment and on
// without a break. A newly connected monitor hears nothing until its sink has played out what it
// had rendered ahead (as long as the player's latency), so the preparation must wait for it.
TEST(ScreenTakeTest, SoundThatPlaysIsRecordedFromTheFirstMomentOfATakeWithoutCountdown) {
    if (!hasTestServices()) NORVALE_MISSING_SERVICE() << "needs the test display and sound server";
    QTemporaryDir toneDir;
    const QString tone = toneDir.filePath("tone.wav");
    ASSERT_EQ(QProcess::execute("sox", {"-n", "-r", "48000", "-c", "2", tone, "synth", "60", "sine", "1000", "vol", "0.5"}), 0);
    QProcess player;
    player.start("paplay", {tone});
    const auto sinkPlays = [] {
        return norvale::testing::runProgram("pactl", {"list", "short", "sinks"}).contains(QStringLiteral("RUNNING"));
    };
    ASSERT_TRUE(norvale::testing::pumpUntil(sinkPlays));

    const auto resolved = resolveNow([](const DisplayInfo& d) { return CaptureSource::display(d.id); });
    ASSERT_TRUE(resolved) << description(resolved.error()).toStdString();
    RecordingOptions options;
    options.frameRate = 30;
    options.showsCursor = false;
    options.systemAudio = true;
    RealTake take(*resolved, options);
    ASSERT_TRUE(take.begin());
    pumpFor(1.3);
    const auto stopped = norvale::testing::await(take.session->stop(StopReason::user(), false));
    take.stopFeeding();
    player.kill();
    player.waitForFinished();
    ASSERT_TRUE(stopped) << description(stopped.error()).toStdString();
    ASSERT_TRUE(stopped->duration.has_value());

    const auto media = SessionMedia::load(take.folder);
    ASSERT_TRUE(media) << description(media.error()).toStdString();
    ASSERT_TRUE(media->systemAudioTrack.has_value());
    auto audio = platform::Asset::open(take.folder.audioURL().string());
    ASSERT_TRUE(audio);
    auto reader = platform::AssetReader::create(**audio, *media->systemAudioTrack);
    ASSERT_TRUE(reader);
    std::vector<float> left;
    std::optional<double> trackStart;
    while (auto buffer = (*reader)->copyNextSampleBuffer()) {
        if (!trackStart) trackStart = buffer->presentationTime().seconds();
        const platform::AudioBuffer& b = buffer->audioBuffer();
        for (int64_t f = 0; f < b.frameCount(); ++f) left.push_back(b.sample(f, 0));
    }
    ASSERT_TRUE(trackStart);
    const auto first = std::find_if(left.begin(), left.end(), [](float s) { return std::fabs(s) > 0.2f; });
    ASSERT_NE(first, left.end()) << "no tone in the system audio";
    const double firstLoud = *trackStart + static_cast<double>(first - left.begin()) / 48000.0;
    EXPECT_LE(firstLoud, 0.05) << "the tone is heard only " << firstLoud << " s into the take";
    // And on without a break through the take's first second (its end may lack what was still
    // on its way when the stream stopped).
    const size_t window = 4800;
    const auto secondEnd = static_cast<size_t>(std::max(0.0, (1.0 - *trackStart) * 48000));
    ASSERT_GE(left.size(), secondEnd);
    for (size_t at = static_cast<size_t>(first - left.begin()); at + window <= secondEnd; at += window) {
        double energy = 0;
        for (size_t i = at; i < at + window; ++i) energy += static_cast<double>(left[i]) * left[i];
        ASSERT_GT(std::sqrt(energy / window), 0.2) << "no tone at " << *trackStart + static_cast<double>(at) / 48000.0 << " s";
    }
}

namespace {

// The window manager's frame around a window: left, right, top, bottom.
std::array<int, 4> windowFrameExtents(uint32_t window) {
    const QString text = norvale::testing::runProgram("xprop", {"-id", QString::number(window), "_NET_FRAME_EXTENTS"});
    const QRegularExpressionMatch m = QRegularExpression(R"(=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+))").match(text);
    if (!m.hasMatch()) return {0, 0, 0, 0};
    return {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt()};
}

// What the screen shows in a root rectangle, as BGRX rows, read by ffmpeg's X11 grabber.
std::vector<uint8_t> screenPixels(const platform::Rect& r) {
    QProcess grab;
    grab.start("ffmpeg", {"-loglevel", "error", "-f", "x11grab", "-video_size",
                          QString("%1x%2").arg(r.width()).arg(r.height()), "-i",
                          QString("%1+%2,%3").arg(qEnvironmentVariable("DISPLAY")).arg(r.minX()).arg(r.minY()),
                          "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgr0", "-"});
    grab.waitForFinished(20'000);
    const QByteArray bytes = grab.readAllStandardOutput();
    return {bytes.begin(), bytes.end()};
}

int luma(int r, int g, int b) { return (54 * r + 183 * g + 19 * b) >> 8; }

}  // namespace

// A framed window of odd width and height resolves to the even size below it, and every frame
// holds the window's own pixels one to one: its last column and row are left out, nothing is
// scaled, and no row or column is black.
TEST(ScreenTakeTest, AnOddSizedWindowIsRecordedOneToOne) {
    if (!hasTestServices()) NORVALE_MISSING_SERVICE() << "needs the test display and sound server";
    // Lines of text inside, so that a picture shifted or scaled by a pixel differs.
    const QString title = QStringLiteral("odd-window-%1").arg(getpid());
    auto open = [&](int w, int h) {
        auto p = std::make_unique<QProcess>();
        p->start("xmessage", {"-xrm", "*borderWidth: 0", "-bg", "white", "-fg", "black", "-title", title, "-geometry",
                              QString("%1x%2+%3+%4").arg(w).arg(h).arg(1920 + 900).arg(420), "-buttons", "",
                              "Odd sizes stay sharp: one to one\nwith no black row\nand no black column 0123456789"});
        p->waitForStarted();
        return p;
    };
    auto windowId = [&] {
        return norvale::testing::runProgram("xdotool", {"search", "--sync", "--name", "^" + title + "$"}).split('\n').first().toUInt();
    };
    std::unique_ptr<QProcess> window = open(301, 151);
    uint32_t id = windowId();
    ASSERT_NE(id, 0u);
    std::array<int, 4> extents{};
    ASSERT_TRUE(norvale::testing::pumpUntil([&] { return (extents = windowFrameExtents(id))[2] > 0; })) << "never framed";
    // Client sizes that give a frame odd both ways.
    const int clientW = 301 + ((301 + extents[0] + extents[1]) % 2 == 0 ? 1 : 0);
    const int clientH = 151 + ((151 + extents[2] + extents[3]) % 2 == 0 ? 1 : 0);
    if (clientW != 301 || clientH != 151) {
        window->kill();
        window->waitForFinished();
        ASSERT_TRUE(norvale::testing::pumpUntil([&] { return windowId() != id; }));
        window = open(clientW, clientH);
        id = windowId();
        ASSERT_TRUE(norvale::testing::pumpUntil([&] { return windowFrameExtents(id)[2] > 0; })) << "never framed";
    }
    norvale::testing::runProgram("xdotool", {"windowraise", QString::number(id)});
    pumpFor(0.3);
    const QString info = norvale::testing::runProgram("xwininfo", {"-id", QString::number(id)});
    auto field = [&](const char* name) {
        return QRegularExpression(QString(name) + R"(:\s+(-?\d+))").match(info).captured(1).toInt();
    };
    const int frameW = field("Width") + extents[0] + extents[1], frameH = field("Height") + extents[2] + extents[3];
    const platform::Rect frame(field("Absolute upper-left X") - extents[0], field("Absolute upper-left Y") - extents[2], frameW, frameH);
    ASSERT_EQ(frameW % 2, 1);
    ASSERT_EQ(frameH % 2, 1);

    const auto resolved = resolveNow([id](const DisplayInfo&) { return CaptureSource::window(id); });
    ASSERT_TRUE(resolved) << description(resolved.error()).toStdString();
    EXPECT_EQ(resolved->pixelSize, (platform::Size{static_cast<double>(frameW - 1), static_cast<double>(frameH - 1)}));
    RecordingOptions options;
    options.frameRate = 30;
    options.showsCursor = false;
    RealTake take(*resolved, options);
    ASSERT_TRUE(take.begin());
    pumpFor(1.0);
    const std::vector<uint8_t> own = screenPixels(frame);   // the window's own pixels, with its frame
    ASSERT_EQ(own.size(), static_cast<size_t>(frameW) * frameH * 4);
    const auto stopped = norvale::testing::await(take.session->stop(StopReason::user(), false));
    take.stopFeeding();
    ASSERT_TRUE(stopped) << description(stopped.error()).toStdString();

    const auto media = SessionMedia::load(take.folder);
    ASSERT_TRUE(media) << description(media.error()).toStdString();
    auto screen = platform::Asset::open(take.folder.screenURL().string());
    ASSERT_TRUE(screen);
    auto frames = platform::AssetReader::create(**screen, media->screenTrack);
    ASSERT_TRUE(frames);
    int frameCount = 0;
    while (auto sample = (*frames)->copyNextSampleBuffer()) {
        SCOPED_TRACE("frame " + std::to_string(frameCount++));
        const platform::PixelBuffer& p = sample->pixelBuffer();
        ASSERT_EQ(p.width(), frameW - 1);
        ASSERT_EQ(p.height(), frameH - 1);
        // Brightness against the window's own, pixel for pixel; the encoder's error is small,
        // a shift or a rescale by one pixel is not, along every edge of the text.
        int64_t total = 0;
        int far = 0;
        std::vector<int> darkInRow(static_cast<size_t>(p.height()), 0), darkInColumn(static_cast<size_t>(p.width()), 0);
        for (int y = 0; y < p.height(); ++y) {
            for (int x = 0; x < p.width(); ++x) {
                const Rgb m = pixelAt(p, x, y);
                const uint8_t* o = own.data() + (static_cast<size_t>(y) * frameW + x) * 4;
                const int diff = std::abs(luma(m.r, m.g, m.b) - luma(o[2], o[1], o[0]));
                total += diff;
                far += diff > 64;
                if (m.r < 12 && m.g < 12 && m.b < 12) ++darkInRow[static_cast<size_t>(y)], ++darkInColumn[static_cast<size_t>(x)];
            }
        }
        const double pixels = static_cast<double>(p.width()) * p.height();
        EXPECT_LT(static_cast<double>(total) / pixels, 3.0);
        EXPECT_LT(far, static_cast<int>(pixels / 500));
        for (int y = 0; y < p.height(); ++y) ASSERT_LT(darkInRow[static_cast<size_t>(y)], p.width()) << "row " << y << " is black";
        for (int x = 0; x < p.width(); ++x) ASSERT_LT(darkInColumn[static_cast<size_t>(x)], p.height()) << "column " << x << " is black";
    }
    EXPECT_GE(frameCount, 1);
}

namespace {

constexpr const char* kStillFolderVariable = "NORVALE_STILL_TAKE_FOLDER";
constexpr const char* kStillWindowVariable = "NORVALE_STILL_TAKE_WINDOW";
constexpr const char* kStillStartedVariable = "NORVALE_STILL_TAKE_STARTED";
constexpr const char* kStillSystemAudioVariable = "NORVALE_STILL_TAKE_SYSTEM_AUDIO";

// Runs StillWindowRecordingProcess in a child process recording `window` into `folder`, which
// creates the file `started` once its take started; returns the child's id then (-1 when it did
// not start: the test has failed then).
pid_t startStillTakeProcess(const SessionFolder& folder, uint32_t window, bool systemAudio,
                            const std::filesystem::path& started) {
    std::vector<std::string> environment;
    environment.push_back(std::string(kStillFolderVariable) + "=" + folder.url.string());
    environment.push_back(std::string(kStillWindowVariable) + "=" + std::to_string(window));
    environment.push_back(std::string(kStillStartedVariable) + "=" + started.string());
    if (systemAudio) environment.push_back(std::string(kStillSystemAudioVariable) + "=1");
    const pid_t child = norvale::testing::spawnTestChild("ScreenTakeTest.StillWindowRecordingProcess", std::move(environment));
    if (child == -1) {
        ADD_FAILURE() << "could not start the recording process";
        return -1;
    }
    bool ended = false;
    const bool came = norvale::testing::pumpUntil([&] {
        ended = ::waitpid(child, nullptr, WNOHANG) == child;
        return ended || std::filesystem::exists(started);
    });
    if (!came || ended) {
        ADD_FAILURE() << (ended ? "the recording process ended before its take started" : "the take never started");
        if (!ended) ::kill(child, SIGKILL), ::waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

}  // namespace

// The recording process of the test below: a take of a window that never changes, running
// until it is killed.
// test-child: ScreenTakeTest.StillWindowRecordingProcess
TEST(ScreenTakeTest, StillWindowRecordingProcess) {
    const char* folderPath = std::getenv(kStillFolderVariable);
    const char* windowText = std::getenv(kStillWindowVariable);
    const char* startedPath = std::getenv(kStillStartedVariable);
    if (!folderPath || !windowText || !startedPath)
        GTEST_SKIP() << "runs only as the take of AKilledTakeOfAStillWindowKeepsItsPicture";
    const auto id = static_cast<uint32_t>(std::strtoul(windowText, nullptr, 10));
    const auto resolved = resolveNow([id](const DisplayInfo&) { return CaptureSource::window(id); });
    ASSERT_TRUE(resolved) << description(resolved.error()).toStdString();
    RecordingOptions options;
    options.frameRate = 30;
    options.showsCursor = false;
    options.systemAudio = std::getenv(kStillSystemAudioVariable) != nullptr;
    RealTake take(*resolved, options, SessionFolder{folderPath});
    ASSERT_TRUE(take.begin());
    std::ofstream(startedPath) << "started";
    pumpFor(600);
}

// A window take of a window where nothing moves, killed 8 s after it started: the next launch
// recovers it with all but its last moments of picture, because a still screen keeps the
// movie's fragments coming.
TEST(ScreenTakeTest, AKilledTakeOfAStillWindowKeepsItsPicture) {
    if (!hasTestServices()) NORVALE_MISSING_SERVICE() << "needs the test display and sound server";
    X11TestWindow still(QStringLiteral("still-window-%1").arg(getpid()), QStringLiteral("#8844cc"), 1920 + 1400, 80, 320, 200);
    std::unique_ptr<QTemporaryDir> dir = norvale::testing::takeDirectory();   // kept under $NORVALE_TEST_KEEP_DIR
    const std::filesystem::path recordingsFolder = dir->path().toStdString();
    const auto sessions = sessionsDirectory(recordingsFolder);
    ASSERT_TRUE(sessions);
    const SessionFolder folder{*sessions / "2026-12-17 08-00-00"};
    std::filesystem::create_directories(folder.url);

    const pid_t child = startStillTakeProcess(folder, still.id(), false, recordingsFolder / "started");
    ASSERT_GT(child, 0);
    const auto takeStarted = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(takeStarted + std::chrono::seconds(8));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    const double killedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - takeStarted).count();
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);

    const auto recovered = CrashRecovery::recoverInterruptedSessions(recordingsFolder);
    ASSERT_EQ(recovered, std::vector<SessionFolder>{folder});
    const auto manifest = SessionManifest::read(folder);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->status, SessionManifest::Status::recovered);
    ASSERT_TRUE(manifest->duration);
    const auto probed = norvale::testing::probeMovie(folder.screenURL().string());
    ASSERT_TRUE(probed);
    ::testing::Test::RecordProperty("killedAfterSeconds", std::to_string(killedAfter));
    ::testing::Test::RecordProperty("recoveredSeconds", std::to_string(*manifest->duration));
    ::testing::Test::RecordProperty("screenSeconds", std::to_string(probed->endSeconds()));
    EXPECT_GE(*manifest->duration, 6.0) << "killed after " << killedAfter << " s";
    EXPECT_GE(probed->endSeconds(), 6.0) << "killed after " << killedAfter << " s";
    EXPECT_LE(probed->endSeconds(), killedAfter);
    // The picture is the window's, to the end.
    const auto media = SessionMedia::load(folder);
    ASSERT_TRUE(media) << description(media.error()).toStdString();
    auto screen = platform::Asset::open(folder.screenURL().string());
    ASSERT_TRUE(screen);
    auto frames = platform::AssetReader::create(**screen, media->screenTrack);
    ASSERT_TRUE(frames);
    std::optional<platform::PixelBuffer> last;
    while (auto sample = (*frames)->copyNextSampleBuffer()) last = sample->pixelBuffer();
    ASSERT_TRUE(last);
    const Rgb middle = pixelAt(*last, last->width() / 2, last->height() / 2);
    EXPECT_NEAR(middle.r, 0x88, 24);
    EXPECT_NEAR(middle.g, 0x44, 24);
    EXPECT_NEAR(middle.b, 0xcc, 24);
}

// A take with system audio of a still window, nothing playing on the default sink, killed 2 s
// after it started, with the sink just woken (its monitor slow to deliver at first) or asleep
// (its monitor delivers nothing): the recovered take keeps at least its first second of every
// track.
TEST(ScreenTakeTest, ATakeKilledEarlyKeepsItsFirstSecondOfPictureAndSystemAudio) {
    if (!hasTestServices()) NORVALE_MISSING_SERVICE() << "needs the test display and sound server";
    X11TestWindow still(QStringLiteral("early-kill-%1").arg(getpid()), QStringLiteral("#3366aa"), 1920 + 1400, 300, 320, 200);
    std::unique_ptr<QTemporaryDir> dir = norvale::testing::takeDirectory();   // kept under $NORVALE_TEST_KEEP_DIR
    const std::filesystem::path recordingsFolder = dir->path().toStdString();
    const auto sessions = sessionsDirectory(recordingsFolder);
    ASSERT_TRUE(sessions);
    for (const bool asleep : {false, true}) {
        SCOPED_TRACE(asleep ? "sink asleep" : "sink woken");
        const SessionFolder folder{*sessions / (asleep ? "2026-12-17 08-31-00" : "2026-12-17 08-30-00")};
        std::filesystem::create_directories(folder.url);
        if (!asleep) {
            ASSERT_TRUE(DefaultSinkSuspension(true).applied());   // and woken again
        }
        DefaultSinkSuspension sinkState(asleep);
        ASSERT_TRUE(sinkState.applied());

        const pid_t child = startStillTakeProcess(folder, still.id(), true, recordingsFolder / "started");
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);

        const auto recovered = CrashRecovery::recoverInterruptedSessions(recordingsFolder);
        ASSERT_EQ(recovered, std::vector<SessionFolder>{folder});
        const auto screen = norvale::testing::probeMovie(folder.screenURL().string());
        ASSERT_TRUE(screen);
        EXPECT_GE(screen->endSeconds(), 1.0);
        const auto media = SessionMedia::load(folder);
        ASSERT_TRUE(media) << description(media.error()).toStdString();
        ASSERT_TRUE(media->systemAudioTrack.has_value()) << "the recovered take has no system audio";
        const auto sound = norvale::testing::decodeAudioTrack(folder.audioURL().string(), 0);
        ASSERT_TRUE(sound);
        EXPECT_GE(static_cast<double>(sound->size()) / 48000, 1.0);
        std::filesystem::remove(recordingsFolder / "started");
    }
}
