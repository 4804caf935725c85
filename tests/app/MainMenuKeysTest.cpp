// test-resources: x11-desktop
// A window's menu bar on the test display, driven with xdotool: both Zoom In keys reach the
// focused responder, F11 makes the window full screen and back, and an open File menu switches
// both global shortcuts off until it closes.

#include "app/Hotkeys.h"
#include "app/MainMenu.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/GlobalShortcuts.h"
#include "support/EventLoop.h"
#include "support/MissingService.h"
#include "support/X11TestWindow.h"
#include "support/XcbPlatform.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

using namespace norvale;
using namespace norvale::testing;

namespace {

// Sends real key presses through xdotool to a focused widget that counts the zoom commands
// reaching it. The presses come from another process, so each step waits in pumpUntil for its
// effect before the next key is sent. The window has to be active and the widget focused before
// the first press, or the keys would land elsewhere. The steps build on one another: the count
// goes from 1 to 2, full screen is left again before the File menu pops up, and the shortcuts are
// read before, during and after that menu is open.
class Timeline final : public QWidget, public MenuResponder {
public:
    bool responds(MenuCommand c) const override { return c == MenuCommand::zoomTimelineIn; }
    void perform(MenuCommand) override { ++zoomIns; }
    int zoomIns = 0;
};

}  // namespace

TEST(MainMenuKeysTest, KeysReachTheChainAndTheFileMenuReleasesTheShortcuts) {
    if (QGuiApplication::platformName() != "xcb") NORVALE_MISSING_SERVICE() << "needs the X server of the test environment";
    // Made without a file, so the shortcut settings stay in memory and the declared defaults
    // apply.
    platform::UserDefaults defaults;
    platform::GlobalShortcuts shortcuts(defaults);
    declareHotkeys(shortcuts);
    QMenu openRecent("Open Recent");
    MenuCommands app;
    MainMenu menus({&openRecent, &app, &shortcuts, nullptr, {}, {}});
    QMainWindow window;
    auto* timeline = new Timeline;
    timeline->setFocusPolicy(Qt::StrongFocus);
    window.setCentralWidget(timeline);
    QMenuBar* bar = menus.install(&window);
    window.setGeometry(200, 200, 500, 300);
    window.show();
    window.activateWindow();
    timeline->setFocus();
    ASSERT_TRUE(pumpUntil([&] { return window.isActiveWindow() && QApplication::focusWidget() == timeline; }));

    runProgram("xdotool", {"key", "ctrl+equal"});
    // Waits for exactly 1: a press that performed the command twice would step past it and fail.
    ASSERT_TRUE(pumpUntil([&] { return timeline->zoomIns == 1; }));
    runProgram("xdotool", {"key", "ctrl+plus"});
    ASSERT_TRUE(pumpUntil([&] { return timeline->zoomIns == 2; }));

    runProgram("xdotool", {"key", "F11"});
    ASSERT_TRUE(pumpUntil([&] { return window.isFullScreen(); }));
    runProgram("xdotool", {"key", "F11"});
    ASSERT_TRUE(pumpUntil([&] { return !window.isFullScreen(); }));

    ASSERT_TRUE(shortcuts.isActive(kToggleRecordingShortcut));
    ASSERT_TRUE(shortcuts.isActive(kTogglePauseShortcut));
    // Index 1 is File, as the application's own menu comes first in the bar.
    QMenu* file = bar->actions()[1]->menu();
    // popup() returns at once, where exec() would block here until the menu closed.
    file->popup(window.mapToGlobal(QPoint(40, 40)));
    ASSERT_TRUE(pumpUntil([&] { return file->isVisible(); }));
    EXPECT_FALSE(shortcuts.isActive(kToggleRecordingShortcut));
    EXPECT_FALSE(shortcuts.isActive(kTogglePauseShortcut));
    runProgram("xdotool", {"key", "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return !file->isVisible(); }));
    EXPECT_TRUE(shortcuts.isActive(kToggleRecordingShortcut));
    EXPECT_TRUE(shortcuts.isActive(kTogglePauseShortcut));
}
