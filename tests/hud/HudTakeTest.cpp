// test-resources: x11-desktop
// A take of the left monitor through the recording session while the control bar, the
// countdown and the recording outline are on it: the movie shows the desktop beneath them and
// never them, as our windows are left out of every recording.

#include "capture/CaptureSourceResolution.h"
#include "capture/ScreenCapture.h"
#include "capture/SourceCatalog.h"
#include "hud/ControlBarPanel.h"
#include "hud/CountdownController.h"
#include "hud/RecordButton.h"
#include "hud/RecordingOutlineController.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/Announcer.h"
#include "platform/desktop/QtFrameTicker.h"
#include "platform/desktop/QtRootSpace.h"
#include "platform/desktop/QtX11.h"
#include "platform/desktop/support/XcbTree.h"
#include "platform/media/AssetReader.h"
#include "platform/x11/X11ShareableContent.h"
#include "recording/RecordingSession.h"
#include "recording/support/RecordingFakes.h"
#include "recording/support/TakeDirectory.h"
#include "session/SessionMedia.h"
#include "support/X11TestWindow.h"
#include "support/XcbPlatform.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace norvale;
using norvale::testing::X11TestWindow;
using platform::Rect;

namespace {

void pumpFor(double seconds) {
    QElapsedTimer timer;
    timer.start();
    norvale::testing::pumpUntil([&] { return timer.elapsed() >= static_cast<qint64>(seconds * 1000); });
}

QCoro::Task<> keepCounting(QCoro::Task<bool> run) { co_await run; }

struct Rgb {
    int r, g, b;
};
Rgb pixelAt(const platform::PixelBuffer& p, int x, int y) {
    const uint8_t* px = p.planeData(0) + static_cast<size_t>(y) * static_cast<size_t>(p.bytesPerRow(0)) + static_cast<size_t>(x) * 4;
    return {px[2], px[1], px[0]};
}
bool isDesktopGreen(Rgb c) { return std::abs(c.r - 0x20) < 40 && std::abs(c.g - 0xc0) < 40 && std::abs(c.b - 0x20) < 40; }

}  // namespace

TEST(HudTakeTest, TheMovieShowsTheDesktopBeneathTheBarTheCountdownAndTheOutline) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the X server of the test environment";

    // The "desktop": one green window over most of the left monitor.
    X11TestWindow desktop(QStringLiteral("hud-take-%1").arg(getpid()), "#20c020", 100, 100, 1200, 800);
    const Rect green = desktop.rect();

    platform::FakeAccessibilityPrefs prefs;
    platform::FakeAnnouncer announcer;
    const Rect areaOnRoot(400, 300, 400, 300);
    const Rect area = platform::qtRootSpace().toModel(areaOnRoot);
    RecordingOutlineController outline(platform::MainThreadScheduler::shared(), prefs, [] { return std::vector<DisplayInfo>{}; },
                                       std::make_unique<platform::QtFrameTicker>());
    outline.show(area, RecordingOutline::Shape::region, RecordingOutline::Phase::recording);
    CountdownController countdown(platform::MainThreadScheduler::shared(), prefs, announcer, std::make_unique<platform::QtFrameTicker>());
    QCoro::Task<> counting = keepCounting(countdown.run(30, area));
    ControlBarPanel bar;
    bar.setLevel(platform::WindowLevel::controlBar);
    auto* record = new RecordButton(RecordButton::Kind::record, &prefs, &bar);
    record->setText(QStringLiteral("Record"));
    record->setGeometry(10, 8, 120, 28);
    bar.move(320, 700);
    bar.show();
    ASSERT_TRUE(norvale::testing::pumpUntil([&] {
        const QImage shot = norvale::testing::grabScreen(0, 0, 1400, 1000);
        return norvale::testing::near(shot.pixel(397, 450), qRgb(0, 122, 255)) &&
               !norvale::testing::near(shot.pixel(600, 450), qRgb(0x20, 0xc0, 0x20)) &&
               norvale::testing::near(shot.pixel(335, 722), qRgb(255, 59, 48));
    })) << "the ring, the disc and the bar's button are on screen";

    platform::X11ShareableContent provider;
    ResolutionInputs inputs;
    inputs.displays = SourceCatalog::currentDisplays(provider);
    inputs.ownProcessID = static_cast<int32_t>(getpid());
    inputs.rootSpace = provider.displayLayout().rootSpace;
    const auto left = std::find_if(inputs.displays.begin(), inputs.displays.end(),
                                   [](const DisplayInfo& d) { return platform::x11MonitorName(d.id) == QStringLiteral("NV-LEFT"); });
    ASSERT_NE(left, inputs.displays.end());
    auto resolved = resolveCaptureSource(CaptureSource::display(left->id), provider, inputs);
    ASSERT_TRUE(resolved) << description(resolved.error()).toStdString();

    std::unique_ptr<QTemporaryDir> dir = norvale::testing::takeDirectory();
    SessionFolder folder{std::filesystem::path(dir->path().toStdString()) / "2026-12-16 10.00.00"};
    std::filesystem::create_directories(folder.url);
    RecordingOptions options;
    options.frameRate = 30;
    options.showsCursor = false;
    RecordingSession::Environment env;
    env.makeScreenCapture = [](const ResolvedCaptureSource& src, const RecordingOptions& opts, const CaptureQueues& queues) {
        return std::make_unique<ScreenCapture>(src.filter, src.displayID, src.source.kind(), queues, ScreenStreamSettings::from(src, opts));
    };
    auto session = RecordingSession::make(RecordingRequest{folder, *resolved, options, nullptr, nullptr, std::nullopt, std::nullopt},
                                          std::move(env));
    ASSERT_TRUE(norvale::testing::await(session->prepare()));
    ASSERT_TRUE(session->start().has_value());
    // A still screen adds no frames: a small window beside the green one moves now and then.
    X11TestWindow mover(QStringLiteral("hud-take-mover-%1").arg(getpid()), "#c02020", 1500, 200, 100, 100);
    for (int i = 0; i < 6; ++i) {
        if (i == 3) outline.setPhase(RecordingOutline::Phase::paused);   // the dashed look too
        mover.move(1500 + 30 * (i % 2), 200 + 40 * i);
        pumpFor(0.25);
    }
    const auto stopped = norvale::testing::await(session->stop(StopReason::user(), false));
    ASSERT_TRUE(stopped) << description(stopped.error()).toStdString();
    countdown.cancel();
    ASSERT_TRUE(norvale::testing::pumpUntil([&] { return counting.isReady(); }));

    const auto media = SessionMedia::load(folder);
    ASSERT_TRUE(media) << description(media.error()).toStdString();
    auto screen = platform::Asset::open(folder.screenURL().string());
    ASSERT_TRUE(screen);
    auto frames = platform::AssetReader::create(**screen, media->screenTrack);
    ASSERT_TRUE(frames);
    // Inside the green window (less a margin for the encoder's smoothing at its edges) every
    // pixel of every frame is the desktop's green: no ring, no disc, no bar.
    const int x0 = static_cast<int>(green.minX()) + 4, y0 = static_cast<int>(green.minY()) + 4;
    const int x1 = static_cast<int>(green.maxX()) - 4, y1 = static_cast<int>(green.maxY()) - 4;
    int frameCount = 0;
    while (auto frame = (*frames)->copyNextSampleBuffer()) {
        const platform::PixelBuffer& p = frame->pixelBuffer();
        ASSERT_GE(p.width(), x1);
        ASSERT_GE(p.height(), y1);
        int foreign = 0;
        int minX = INT32_MAX, minY = INT32_MAX, maxX = -1, maxY = -1;
        Rgb sample{};
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                if (isDesktopGreen(pixelAt(p, x, y))) continue;
                ++foreign;
                sample = pixelAt(p, x, y);
                minX = std::min(minX, x), minY = std::min(minY, y), maxX = std::max(maxX, x), maxY = std::max(maxY, y);
            }
        }
        EXPECT_EQ(foreign, 0) << "frame " << frameCount << " at " << frame->presentationTime().seconds() << " s: (" << minX << ", "
                              << minY << ")-(" << maxX << ", " << maxY << "), e.g. " << sample.r << "," << sample.g << "," << sample.b;
        ++frameCount;
    }
    EXPECT_GE(frameCount, 1);
}

// libx265 keeps a few frame-filter buffers after its encoder is closed; they are the
// library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265\n"; }
