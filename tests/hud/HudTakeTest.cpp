// test-resources: x11-desktop
// A take of the left monitor through the recording session while the control bar, the
// countdown and the recording outline are on it: the movie shows the desktop beneath them and
// never them, as our windows are left out of every recording.

#include "hud/ControlBarPanel.h"
#include "hud/CountdownController.h"
#include "hud/RecordButton.h"
#include "hud/RecordingOutlineController.h"
#include "hud/support/DesktopTake.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/Announcer.h"
#include "platform/desktop/QtFrameTicker.h"
#include "platform/desktop/QtRootSpace.h"
#include "platform/desktop/support/XcbTree.h"
#include "recording/support/RecordingFakes.h"
#include "recording/support/TakeDirectory.h"
#include "support/MissingService.h"
#include "support/X11TestWindow.h"
#include "support/XcbPlatform.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace norvale;
using norvale::testing::X11TestWindow;
using platform::Rect;

namespace {

QCoro::Task<> keepCounting(QCoro::Task<bool> run) { co_await run; }


}  // namespace

TEST(HudTakeTest, TheMovieShowsTheDesktopBeneathTheBarTheCountdownAndTheOutline) {
    if (QGuiApplication::platformName() != "xcb") NORVALE_MISSING_SERVICE() << "needs the X server of the test environment";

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

    std::unique_ptr<QTemporaryDir> dir = norvale::testing::takeDirectory();
    const std::optional<SessionFolder> folder = norvale::testing::recordLeftMonitor(*dir, "2026-12-16 10.00.00", [&](int i) {
        if (i == 3) outline.setPhase(RecordingOutline::Phase::paused);   // the dashed look too
    });
    countdown.cancel();
    ASSERT_TRUE(norvale::testing::pumpUntil([&] { return counting.isReady(); }));
    ASSERT_TRUE(folder);
    // Inside the green window every pixel of every frame is the desktop's green: no ring, no
    // disc, no bar.
    norvale::testing::expectOnlyDesktop(*folder, green, qRgb(0x20, 0xc0, 0x20));
}

