// test-resources: x11-desktop
// The application's shortcuts pressed with xdotool: installing twice still makes one call per
// press, and an open File menu switches off exactly the shortcuts that were active, leaving a
// cleared one and one another client holds alone.

#include "app/HotkeyPausingMenuDelegate.h"
#include "app/Hotkeys.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/GlobalShortcuts.h"
#include "platform/x11/XcbConnection.h"
#include "support/MissingService.h"
#include "support/X11TestWindow.h"
#include "support/XcbPlatform.h"
#include "support/EventLoop.h"
#include "support/XcbKeys.h"

#include <QGuiApplication>
#include <QMenu>
#include <QThread>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

using namespace norvale;
using norvale::testing::pumpUntil;
using norvale::testing::runProgram;

namespace {

// Checks the application's shortcuts against a real X server: xdotool sends the keys, the
// installed callbacks count them, and the event loop is pumped until a count or a menu's
// visibility changes. Both tests install through installHotkeys and use the pause shortcut as the
// marker that earlier presses have been delivered. The menu test also follows released() and
// isActive() while a menu opens and closes.
class HotkeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") NORVALE_MISSING_SERVICE() << "needs the X server of the test environment";
    }
    void press(const char* keys) { runProgram("xdotool", {"key", keys}); }
    // Waits until a press of the pause shortcut arrived: every earlier key event was handled.
    void syncOnPause(int& pauses) {
        // Counting from the current value lets a test call this after earlier presses. The wait
        // asks for exactly one more, so a press that called twice in one go would time out.
        const int before = pauses;
        press("ctrl+alt+p");
        ASSERT_TRUE(pumpUntil([&] { return pauses == before + 1; }));
    }
    platform::UserDefaults m_defaults;
};

TEST_F(HotkeysTest, InstallingTwiceStillCallsOncePerPress) {
    platform::GlobalShortcuts shortcuts(m_defaults);
    int firstRecordings = 0, recordings = 0, pauses = 0;
    // The two installs count recordings separately, so a callback left over from the first would
    // show up in firstRecordings.
    installHotkeys(shortcuts, [&] { ++firstRecordings; }, [] {});
    installHotkeys(shortcuts, [&] { ++recordings; }, [&] { ++pauses; });
    EXPECT_EQ(shortcuts.displayText(kToggleRecordingShortcut), "Ctrl+Alt+R");
    EXPECT_EQ(shortcuts.displayText(kTogglePauseShortcut), "Ctrl+Alt+P");
    press("ctrl+alt+r");
    syncOnPause(pauses);
    EXPECT_EQ(recordings, 1);
    EXPECT_EQ(firstRecordings, 0);
    EXPECT_EQ(pauses, 1);
}

TEST_F(HotkeysTest, AnOpenMenuReleasesExactlyTheActiveShortcuts) {
    // Another client holds Ctrl+Alt+R before the application starts.
    auto other = platform::XcbConnection::open();
    ASSERT_TRUE(other);
    // X grants a key combination on a window to one client at a time, so this grab must come
    // before installHotkeys for the application's own attempt to fail. It lasts as long as the
    // connection `other` does.
    ASSERT_TRUE(norvale::testing::grabCtrlAltElsewhere(other->get(), other->root(), 'r'));

    platform::GlobalShortcuts shortcuts(m_defaults);
    int recordings = 0, pauses = 0;
    installHotkeys(shortcuts, [&] { ++recordings; }, [&] { ++pauses; });
    HotkeyPausingMenuDelegate delegate(shortcuts, {kToggleRecordingShortcut, kTogglePauseShortcut});
    QMenu fileMenu("File");
    fileMenu.addAction("New Recording");
    delegate.attach(&fileMenu);

    struct Case {
        const char* name;
        bool pauseCleared;
        std::vector<std::string> released;
    };
    // The order of the rows matters: the second clears the pause shortcut and nothing in the loop
    // sets it again. Row one releases pause and has it active again after hiding; row two releases
    // nothing and pause stays inactive.
    const Case cases[] = {
        {"held elsewhere stays untouched", false, {kTogglePauseShortcut}},
        {"a cleared shortcut is left alone too", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pauseCleared) shortcuts.setShortcut(kTogglePauseShortcut, std::nullopt);
        EXPECT_FALSE(shortcuts.isActive(kToggleRecordingShortcut));
        fileMenu.popup(QPoint(100, 100));
        ASSERT_TRUE(pumpUntil([&] { return fileMenu.isVisible(); }));
        EXPECT_EQ(delegate.released(), c.released);
        // Inactive in both rows for different reasons: released by the open menu in the first,
        // cleared beforehand in the second.
        EXPECT_FALSE(shortcuts.isActive(kTogglePauseShortcut));
        fileMenu.hide();
        ASSERT_TRUE(pumpUntil([&] { return !fileMenu.isVisible(); }));
        EXPECT_TRUE(delegate.released().empty());
        EXPECT_EQ(shortcuts.isActive(kTogglePauseShortcut), !c.pauseCleared);
        EXPECT_FALSE(shortcuts.isActive(kToggleRecordingShortcut));
    }

    // The other client still has its combination; ours was never taken.
    shortcuts.setShortcut(kTogglePauseShortcut, platform::KeyCombination{'p', platform::KeyModifier::control | platform::KeyModifier::alt});
    press("ctrl+alt+r");
    // This wait works only because the pause shortcut, cleared by the last row, was set again
    // above.
    syncOnPause(pauses);
    EXPECT_EQ(recordings, 0);
    int otherPresses = 0;
    while (auto* event = xcb_poll_for_event(other->get())) {
        // The top bit marks events sent by another client's request, so it is masked off before
        // comparing. Key releases are skipped, which makes one press count as one.
        if ((event->response_type & ~0x80) == XCB_KEY_PRESS) ++otherPresses;
        // xcb allocates each polled event and leaves freeing it to the caller.
        std::free(event);
    }
    EXPECT_EQ(otherPresses, 1);
}

}  // namespace
