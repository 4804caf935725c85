// test-resources: x11-desktop
// A take of the left monitor through the recording session while the control bar shows its
// recording face on that monitor: the movie shows the desktop beneath the bar and never the bar.

#include "capture/CaptureSourceResolution.h"
#include "capture/ScreenCapture.h"
#include "capture/SourceCatalog.h"
#include "hud/ControlBarController.h"
#include "hud/ControlBarModel.h"
#include "hud/ControlBarPanel.h"
#include "hud/ControlBarPanelWindow.h"
#include "hud/ControlBarView.h"
#include "hud/RecordButton.h"
#include "picker/PickerModel.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/Announcer.h"
#include "platform/desktop/support/XcbTree.h"
#include "platform/media/AssetReader.h"
#include "platform/x11/X11ShareableContent.h"
#include "recording/RecordingSession.h"
#include "recording/support/RecordingFakes.h"
#include "recording/support/TakeDirectory.h"
#include "session/AppSettings.h"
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

struct Rgb {
    int r, g, b;
};
Rgb pixelAt(const platform::PixelBuffer& p, int x, int y) {
    const uint8_t* px = p.planeData(0) + static_cast<size_t>(y) * static_cast<size_t>(p.bytesPerRow(0)) + static_cast<size_t>(x) * 4;
    return {px[2], px[1], px[0]};
}
bool isDesktopGreen(Rgb c) { return std::abs(c.r - 0x20) < 40 && std::abs(c.g - 0xc0) < 40 && std::abs(c.b - 0x20) < 40; }

}  // namespace

TEST(ControlBarTakeTest, TheMovieNeverShowsTheBarInItsRecordingFace) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the X server of the test environment";

    // The "desktop": a green window over the bottom of the left monitor, where the bar stands.
    X11TestWindow desktop(QStringLiteral("bar-take-%1").arg(getpid()), "#20c020", 300, 760, 1320, 300);
    const Rect green = desktop.rect();

    platform::X11ShareableContent provider;
    ResolutionInputs inputs;
    inputs.displays = SourceCatalog::currentDisplays(provider);
    inputs.ownProcessID = static_cast<int32_t>(getpid());
    inputs.rootSpace = provider.displayLayout().rootSpace;
    const auto left = std::find_if(inputs.displays.begin(), inputs.displays.end(), [](const DisplayInfo& d) { return d.name == "NV-LEFT"; });
    ASSERT_NE(left, inputs.displays.end());

    platform::UserDefaults defaults;
    AppSettings settings(defaults);
    ControlBarModel model;
    PickerModel picker(PickerModel::Mode::display);
    platform::FakeAccessibilityPrefs prefs;
    platform::FakeAnnouncer announcer;
    ControlBarController bar(ControlBarController::Dependencies{
        .model = model,
        .picker = picker,
        .settings = settings,
        .scheduler = platform::MainThreadScheduler::shared(),
        .prefs = prefs,
        .announcer = announcer,
    });
    bar.show(left->id);
    model.setPhase(ControlBarPhase::recording());
    model.setClock(RecordingClock(platform::MediaTime::fromNanoseconds(platform::hostTimeNs())));
    CaptureSelection whole;
    whole.source = CaptureSource::display(left->id);
    whole.displayID = left->id;
    whole.screenRect = left->frame;
    bar.placeForRecording(whole);
    ControlBarPanel& panel = static_cast<ControlBarPanelWindow&>(bar.window()).panel();
    RecordButton* stop = bar.view()->stopButton();
    ASSERT_TRUE(norvale::testing::pumpUntil([&] {
        if (!stop->isVisible() || bar.panelContentSize() != bar.contentSize()) return false;
        const QPoint red = stop->mapToGlobal(QPoint(3, 14));
        const QImage shot = norvale::testing::grabScreen(red.x(), red.y(), 1, 1);
        return norvale::testing::near(shot.pixel(0, 0), qRgb(255, 59, 48), 30);
    })) << "the bar's stop button is on screen";
    const QRect capsule(bar.view()->mapToGlobal(QPoint(0, 0)), bar.view()->size());
    ASSERT_TRUE(QRect(static_cast<int>(green.minX()), static_cast<int>(green.minY()), static_cast<int>(green.width()),
                      static_cast<int>(green.height()))
                    .contains(capsule))
        << "the bar stands over the green window";
    ASSERT_TRUE(panel.isVisible());

    auto resolved = resolveCaptureSource(CaptureSource::display(left->id), provider, inputs);
    ASSERT_TRUE(resolved) << description(resolved.error()).toStdString();
    std::unique_ptr<QTemporaryDir> dir = norvale::testing::takeDirectory();
    SessionFolder folder{std::filesystem::path(dir->path().toStdString()) / "2026-12-16 11.00.00"};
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
    // A still screen adds no frames: a small window elsewhere moves now and then, and the bar's
    // elapsed time runs on.
    X11TestWindow mover(QStringLiteral("bar-take-mover-%1").arg(getpid()), "#c02020", 1500, 200, 100, 100);
    for (int i = 0; i < 6; ++i) {
        mover.move(1500 + 30 * (i % 2), 200 + 40 * i);
        pumpFor(0.25);
    }
    const auto stopped = norvale::testing::await(session->stop(StopReason::user(), false));
    ASSERT_TRUE(stopped) << description(stopped.error()).toStdString();

    const auto media = SessionMedia::load(folder);
    ASSERT_TRUE(media) << description(media.error()).toStdString();
    auto screen = platform::Asset::open(folder.screenURL().string());
    ASSERT_TRUE(screen);
    auto frames = platform::AssetReader::create(**screen, media->screenTrack);
    ASSERT_TRUE(frames);
    const int x0 = static_cast<int>(green.minX()) + 4, y0 = static_cast<int>(green.minY()) + 4;
    const int x1 = static_cast<int>(green.maxX()) - 4, y1 = static_cast<int>(green.maxY()) - 4;
    int frameCount = 0;
    while (auto frame = (*frames)->copyNextSampleBuffer()) {
        const platform::PixelBuffer& p = frame->pixelBuffer();
        ASSERT_GE(p.width(), x1);
        ASSERT_GE(p.height(), y1);
        int foreign = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (!isDesktopGreen(pixelAt(p, x, y))) ++foreign;
        EXPECT_EQ(foreign, 0) << "frame " << frameCount << " at " << frame->presentationTime().seconds() << " s";
        ++frameCount;
    }
    EXPECT_GE(frameCount, 1);
}

// libx265 keeps a few frame-filter buffers after its encoder is closed; they are the
// library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265\n"; }
