// test-resources: x11-desktop pulse-sink
// Whole takes started with and without a countdown, through the recording session with the X11 screen
// capture and the live microphone, then exported as the editor exports them: the screen movie has
// its picture from time zero, and the export shows the picture in its first and last frames
// (never black) and ends its picture with its sound. Take folders stay under
// $NORVALE_TEST_KEEP_DIR when that is set.

#include "audio/AudioCapture.h"
#include "capture/CaptureSourceResolution.h"
#include "capture/ScreenCapture.h"
#include "capture/SourceCatalog.h"
#include "export/Exporter.h"
#include "platform/core/HostClock.h"
#include "platform/support/MovieProbe.h"
#include "platform/x11/X11ShareableContent.h"
#include "recording/RecordingSession.h"
#include "recording/support/RecordingFakes.h"
#include "recording/support/TakeDirectory.h"
#include "session/SessionMedia.h"
#include "support/EventLoop.h"
#include "support/X11TestWindow.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>

using namespace norvale;
using norvale::testing::X11TestWindow;

namespace {

constexpr int kFrameRate = 30;
constexpr double kFrameSeconds = 1.0 / kFrameRate;
// The right-hand monitor of the test display begins here on the root window.
constexpr int kRightMonitorX = 1920;

bool hasTestServices() { return std::getenv("DISPLAY") && std::getenv("PULSE_SERVER"); }

void pumpFor(double seconds) {
    QElapsedTimer timer;
    timer.start();
    norvale::testing::pumpUntil([&] { return timer.elapsed() >= static_cast<qint64>(seconds * 1000); });
}

// `source` made for the right-hand monitor and resolved against what the X server shows now.
platform::Expected<ResolvedCaptureSource, SourceError> resolveOnRightMonitor(
    const std::function<CaptureSource(const DisplayInfo&)>& source) {
    platform::X11ShareableContent provider;
    ResolutionInputs inputs;
    inputs.displays = SourceCatalog::currentDisplays(provider);
    inputs.ownProcessID = static_cast<int32_t>(getpid());
    inputs.rootSpace = provider.displayLayout().rootSpace;
    for (const DisplayInfo& display : inputs.displays) {
        if (platform::x11MonitorName(display.id) == QStringLiteral("NV-RIGHT"))
            return resolveCaptureSource(source(display), provider, inputs);
    }
    return platform::unexpected(SourceError::of(SourceError::Code::displayUnavailable));
}

// The live microphone on the test server's sine source, from its first sound to the end of the
// scope.
struct RunningMicrophone {
    RunningMicrophone() {
        AudioCaptureConfiguration configuration;
        configuration.deviceID = QStringLiteral("sine_input");
        started = capture->start(configuration) &&
                  norvale::testing::pumpUntil([this] { return capture->currentLevels().rawPeak > -60; });
    }
    ~RunningMicrophone() { capture->stop(); }
    bool isRunning() const { return started; }

    const std::shared_ptr<AudioCapture> capture = AudioCapture::create();
    bool started = false;
};

// Each frame of a movie's picture: its time and its mean luma (8-bit, video range), as ffmpeg's
// signalstats filter reads them.
struct FrameLuma {
    double seconds = 0;
    double luma = 0;
};
std::vector<FrameLuma> frameLumas(const std::string& path) {
    const std::string command = "ffprobe -v error -f lavfi -i \"movie='" + path +
                                "',signalstats\" -show_entries frame=pts_time:frame_tags=lavfi.signalstats.YAVG "
                                "-of csv=p=0 2>/dev/null";
    std::vector<FrameLuma> frames;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return frames;
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
        FrameLuma f;
        if (std::sscanf(line, "%lf,%lf", &f.seconds, &f.luma) == 2) frames.push_back(f);
    }
    pclose(pipe);
    return frames;
}

}  // namespace

// A take that starts as soon as it is prepared, of a region whose window moves during the take
// and of a still window, and one after a countdown: "screen.mov" begins within a frame of time
// zero; the export's first and last frames show what the frames beside them show, not black;
// its picture ends within a frame of its sound.
TEST(TakeEndsTest, ATakeHasItsPictureFromTheStartToTheEndOfItsExport) {
    if (!hasTestServices()) GTEST_SKIP() << "needs the test display and sound server";
    struct Case {
        const char* name;
        bool recordsTheWindow;   // else a region around it
        bool moves;
        double countdownSeconds;   // the take is prepared while it runs
    };
    const Case cases[] = {
        {"a region with a window moving in it", false, true, 0},
        {"a still window", true, false, 0},
        {"a still window after a countdown", true, false, 3},
    };
    // The sound: the live microphone on the test server's sine source, running before each take
    // as it does while the user picks the source.
    const RunningMicrophone microphone;
    ASSERT_TRUE(microphone.isRunning());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        X11TestWindow window(QStringLiteral("take-ends-%1").arg(getpid()), QStringLiteral("#3070d0"), kRightMonitorX + 400,
                             300, 200, 150);
        const platform::Rect shown = window.rect();
        pumpFor(0.3);
        const uint32_t id = window.id();
        const auto resolved = resolveOnRightMonitor([&](const DisplayInfo& d) {
            if (c.recordsTheWindow) return CaptureSource::window(id);
            return CaptureSource::region(d.id, platform::Rect(shown.minX() - kRightMonitorX - 60, shown.minY() - 45, 320, 240));
        });
        ASSERT_TRUE(resolved) << description(resolved.error()).toStdString();

        const std::unique_ptr<QTemporaryDir> dir = norvale::testing::takeDirectory();
        const SessionFolder folder{std::filesystem::path(dir->path().toStdString()) / "2026-12-17 18.00.00"};
        std::filesystem::create_directories(folder.url);
        RecordingOptions options;
        options.frameRate = kFrameRate;
        options.showsCursor = false;
        options.recordsMicrophone = true;
        RecordingSession::Environment env;
        env.makeScreenCapture = [](const ResolvedCaptureSource& src, const RecordingOptions& opts, const CaptureQueues& queues) {
            return std::make_unique<ScreenCapture>(src.filter, src.displayID, src.source.kind(), queues,
                                                   ScreenStreamSettings::from(src, opts));
        };
        auto session = RecordingSession::make(RecordingRequest{folder, *resolved, options, microphone.capture, nullptr, QStringLiteral("Sine"), std::nullopt},
                                              std::move(env));
        auto events = std::make_shared<std::vector<RecordingEvent>>();
        auto eventsFinished = std::make_shared<bool>(false);
        norvale::testing::collectEvents(session->events(), events, eventsFinished);
        auto preparing = norvale::testing::launch(session->prepare());
        pumpFor(c.countdownSeconds);
        ASSERT_TRUE(norvale::testing::pumpUntil([&] { return preparing.isDone(); }));
        ASSERT_TRUE(**preparing.value);
        ASSERT_TRUE(session->start());
        pumpFor(0.8);
        if (c.moves) window.move(kRightMonitorX + 460, 330);
        pumpFor(0.8);
        const auto stopped = norvale::testing::await(session->stop(StopReason::user(), false));
        ASSERT_TRUE(stopped) << description(stopped.error()).toStdString();
        norvale::testing::pumpUntil([&] { return *eventsFinished; });

        const auto screen = norvale::testing::probeMovie(folder.screenURL().string());
        ASSERT_TRUE(screen);
        ASSERT_EQ(screen->streams.size(), 1u);
        EXPECT_LE(screen->streams[0].startSeconds, kFrameSeconds) << "the first picture comes after time zero";

        const auto media = SessionMedia::load(folder);
        ASSERT_TRUE(media) << description(media.error()).toStdString();
        ExportOptions exportOptions;
        exportOptions.fileName = QStringLiteral("take");
        exportOptions.frameRate = kFrameRate;
        exportOptions.destinationDirectory = folder.url / "exported";
        Exporter exporter(*media, EditDecisionList(media->duration), exportOptions, folder.url / "work");
        const auto exported = norvale::testing::await(exporter.run([](ExportProgress) {}, {}));
        ASSERT_TRUE(exported);

        const auto movie = norvale::testing::probeMovie(exported->string());
        ASSERT_TRUE(movie);
        std::optional<double> videoEnd, audioEnd;
        for (const auto& s : movie->streams) {
            if (s.codecType == "video") videoEnd = s.startSeconds + s.durationSeconds;
            if (s.codecType == "audio") audioEnd = s.startSeconds + s.durationSeconds;
        }
        ASSERT_TRUE(videoEnd && audioEnd);
        EXPECT_NEAR(*videoEnd, *audioEnd, kFrameSeconds + 1e-3);

        const std::vector<FrameLuma> frames = frameLumas(exported->string());
        ASSERT_GE(frames.size(), 4u);
        EXPECT_NEAR(frames.front().seconds, 0.0, 1e-3);
        // Black is 16; the blue window over the desktop is well above it.
        for (const FrameLuma* f : {&frames.front(), &frames.back()}) {
            SCOPED_TRACE(f->seconds);
            EXPECT_GT(f->luma, 30.0);
        }
        EXPECT_NEAR(frames[0].luma, frames[1].luma, 2.0);
        EXPECT_NEAR(frames.back().luma, frames[frames.size() - 2].luma, 2.0);
    }
}
