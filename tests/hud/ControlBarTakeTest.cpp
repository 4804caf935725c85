// test-resources: x11-desktop
// A take of the left monitor through the recording session while the control bar shows its
// recording face on that monitor: the movie shows the desktop beneath the bar and never the bar.

#include "capture/SourceCatalog.h"
#include "hud/ControlBarController.h"
#include "hud/ControlBarModel.h"
#include "hud/ControlBarPanel.h"
#include "hud/ControlBarPanelWindow.h"
#include "hud/ControlBarView.h"
#include "hud/RecordButton.h"
#include "hud/support/DesktopTake.h"
#include "hud/support/RecordingBar.h"
#include "picker/PickerModel.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/Announcer.h"
#include "platform/desktop/support/XcbTree.h"
#include "platform/x11/X11ShareableContent.h"
#include "recording/support/RecordingFakes.h"
#include "recording/support/TakeDirectory.h"
#include "session/AppSettings.h"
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


TEST(ControlBarTakeTest, TheMovieNeverShowsTheBarInItsRecordingFace) {
    if (QGuiApplication::platformName() != "xcb") NORVALE_MISSING_SERVICE() << "needs the X server of the test environment";

    // The "desktop": a green window over the bottom of the left monitor, where the bar stands.
    X11TestWindow desktop(QStringLiteral("bar-take-%1").arg(getpid()), "#20c020", 300, 760, 1320, 300);
    const Rect green = desktop.rect();

    platform::X11ShareableContent provider;
    const std::vector<DisplayInfo> displays = SourceCatalog::currentDisplays(provider);
    const auto left = std::find_if(displays.begin(), displays.end(), [](const DisplayInfo& d) { return d.name == "NV-LEFT"; });
    ASSERT_NE(left, displays.end());

    norvale::testing::RecordingBar recording(*left);
    ControlBarController& bar = recording.bar;
    const std::optional<QRect> placed = recording.placeForTheTake();
    ASSERT_TRUE(placed) << "the bar's stop button is on screen";
    const QRect capsule = *placed;
    ControlBarPanel& panel = static_cast<ControlBarPanelWindow&>(bar.window()).panel();
    ASSERT_TRUE(QRect(static_cast<int>(green.minX()), static_cast<int>(green.minY()), static_cast<int>(green.width()),
                      static_cast<int>(green.height()))
                    .contains(capsule))
        << "the bar stands over the green window";
    ASSERT_TRUE(panel.isVisible());

    std::unique_ptr<QTemporaryDir> dir = norvale::testing::takeDirectory();
    // The bar's elapsed time runs on while the take lasts.
    const std::optional<SessionFolder> folder = norvale::testing::recordLeftMonitor(*dir, "2026-12-16 11.00.00");
    ASSERT_TRUE(folder);
    norvale::testing::expectOnlyDesktop(*folder, green, qRgb(0x20, 0xc0, 0x20));
}

