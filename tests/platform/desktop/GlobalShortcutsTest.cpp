// test-resources: x11-desktop
// Global shortcuts grabbed on the test's X server and pressed with xdotool (XTest): one call per
// press whatever the lock keys, none for a held key's repeats or a release, nothing taken from
// another client that holds the keys, and the user's choice kept in user defaults.

#include "platform/core/UserDefaults.h"
#include "platform/desktop/GlobalShortcuts.h"
#include "platform/desktop/support/XcbTree.h"
#include "support/MissingService.h"
#include "support/WindowDriver.h"
#include "support/X11TestWindow.h"
#include "support/XcbKeys.h"
#include "support/XcbPlatform.h"

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

#include <memory>

using namespace norvale;
using namespace norvale::testing;
using platform::GlobalShortcuts;
using platform::KeyCombination;
namespace KeyModifier = platform::KeyModifier;

namespace {

constexpr KeyCombination kCtrlAltR{'r', KeyModifier::control | KeyModifier::alt};
constexpr KeyCombination kCtrlAltP{'p', KeyModifier::control | KeyModifier::alt};

// Counts raw presses of one keycode on Qt's connection, before the facility sees them.
class RawPressCounter : public QAbstractNativeEventFilter {
public:
    explicit RawPressCounter(uint8_t keycode) : m_keycode(keycode) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~RawPressCounter() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override {
        auto* e = static_cast<xcb_generic_event_t*>(message);
        if ((e->response_type & ~0x80) == XCB_KEY_PRESS && reinterpret_cast<xcb_key_press_event_t*>(e)->detail == m_keycode)
            ++presses;
        return false;
    }
    int presses = 0;

private:
    uint8_t m_keycode;
};

TEST(KeyCombinationTest, DisplayTextNamesModifiersThenTheKey) {
    struct Case { const char* name; KeyCombination combination; const char* text; };
    const Case cases[] = {
        {"start and stop default", kCtrlAltR, "Ctrl+Alt+R"},
        {"all modifiers in a fixed order", {'5', KeyModifier::all}, "Ctrl+Alt+Shift+Super+5"},
        {"function key", {0xffc2, KeyModifier::shift}, "Shift+F5"},
        {"named key", {0x20, KeyModifier::control}, "Ctrl+Space"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::displayText(c.combination), QString(c.text));
    }
}

TEST(GlobalShortcutsStorageTest, TheUsersChoiceAndAClearedShortcutOutliveTheProcess) {
    QTemporaryDir dir;
    const auto file = std::filesystem::path(dir.path().toStdString()) / "settings.json";
    {
        platform::UserDefaults defaults(file);
        GlobalShortcuts shortcuts(defaults);
        shortcuts.declare("toggleRecording", kCtrlAltR);
        shortcuts.declare("togglePause", kCtrlAltP);
        shortcuts.setShortcut("toggleRecording", KeyCombination{'9', KeyModifier::super});
        shortcuts.setShortcut("togglePause", std::nullopt);
        EXPECT_FALSE(shortcuts.isActive("togglePause"));
    }
    platform::UserDefaults defaults(file);
    GlobalShortcuts shortcuts(defaults);
    shortcuts.declare("toggleRecording", kCtrlAltR);
    shortcuts.declare("togglePause", kCtrlAltP);
    EXPECT_EQ(shortcuts.displayText("toggleRecording"), "Super+9");
    EXPECT_EQ(shortcuts.shortcut("togglePause"), std::nullopt);   // cleared stays cleared
    EXPECT_EQ(shortcuts.displayText("togglePause"), "");

    // A damaged entry gives the default back rather than a shortcut nobody chose.
    defaults.set("globalShortcut.toggleRecording", platform::UserDefaults::JsonValue{platform::Json{{"keysym", -4}}});
    EXPECT_EQ(shortcuts.shortcut("toggleRecording"), kCtrlAltR);
}

class GlobalShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") NORVALE_MISSING_SERVICE() << "needs the X server of the test environment";
        m_shortcuts = std::make_unique<GlobalShortcuts>(m_defaults);
        m_shortcuts->declare("toggleRecording", kCtrlAltR);
        m_shortcuts->declare("togglePause", kCtrlAltP);
        m_subscriptions.push_back(m_shortcuts->onKeyDown("toggleRecording", [this] { ++m_recordings; }));
        m_subscriptions.push_back(m_shortcuts->onKeyDown("togglePause", [this] { ++m_pauses; }));
    }
    // Presses the pause shortcut and waits for it: every event sent before it was handled then.
    void sync() {
        const int before = m_pauses;
        xdotool({"key", "ctrl+alt+p"});
        ASSERT_TRUE(pumpUntil([&] { return m_pauses == before + 1; }));
        m_pauses = before;
    }

    platform::UserDefaults m_defaults;
    std::unique_ptr<GlobalShortcuts> m_shortcuts;
    std::vector<GlobalShortcuts::Subscription> m_subscriptions;
    int m_recordings = 0;
    int m_pauses = 0;
};

TEST_F(GlobalShortcutsTest, OnePressIsOneCallWhateverTheLockKeys) {
    ASSERT_TRUE(m_shortcuts->isActive("toggleRecording"));
    struct Case { const char* name; QStringList locks; };
    const Case cases[] = {
        {"no lock", {}},
        {"NumLock on", {"Num_Lock"}},
        {"CapsLock on", {"Caps_Lock"}},
        {"NumLock and CapsLock on", {"Num_Lock", "Caps_Lock"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& lock : c.locks) xdotool({"key", lock});
        m_recordings = 0;
        xdotool({"key", "ctrl+alt+r"});
        sync();
        EXPECT_EQ(m_recordings, 1);
        for (const QString& lock : c.locks) xdotool({"key", lock});   // off again
    }
    // Other modifiers make another combination.
    m_recordings = 0;
    xdotool({"key", "ctrl+alt+shift+r"});
    sync();
    EXPECT_EQ(m_recordings, 0);
}

TEST_F(GlobalShortcutsTest, AHeldCombinationCountsOnceAndItsReleaseNotAtAll) {
    auto x = platform::XcbConnection::open();
    ASSERT_TRUE(x);
    const xcb_keycode_t keycode = norvale::testing::keycodeFor(x->get(), 'r');
    ASSERT_NE(keycode, XCB_NO_SYMBOL);
    RawPressCounter raw(keycode);

    xdotool({"keydown", "ctrl+alt+r"});
    ASSERT_TRUE(pumpUntil([&] { return m_recordings == 1; }));
    // The server repeats the held key; the repeats reach the facility and count for nothing.
    EXPECT_TRUE(pumpUntil([&] { return raw.presses >= 3; }));
    xdotool({"keyup", "ctrl+alt+r"});
    sync();
    EXPECT_EQ(m_recordings, 1);
    // After the release the next press counts again.
    xdotool({"key", "ctrl+alt+r"});
    sync();
    EXPECT_EQ(m_recordings, 2);
}

// With one of our own windows focused the server would hand the keys to that window instead of
// the grab; every press must still reach the facility, and so must its release, or the next
// press counts as a repeat of the first.
TEST_F(GlobalShortcutsTest, EveryPressCountsWhileOurOwnWindowHasTheFocus) {
    QLineEdit window;
    window.setWindowTitle("focused window of the test");
    window.resize(300, 60);
    window.show();
    ASSERT_TRUE(waitUntilPlaced(&window));
    activate(&window);
    ASSERT_TRUE(window.isActiveWindow());
    window.setFocus();
    for (int press = 1; press <= 3; ++press) {
        SCOPED_TRACE(press);
        xdotool({"key", "ctrl+alt+r"});
        EXPECT_TRUE(pumpUntil([&] { return m_recordings == press; }, std::chrono::seconds(30)));
        const int pauses = m_pauses;
        xdotool({"key", "ctrl+alt+p"});
        EXPECT_TRUE(pumpUntil([&] { return m_pauses == pauses + 1; }, std::chrono::seconds(30)));
    }
    EXPECT_EQ(m_recordings, 3);
    EXPECT_EQ(window.text(), QString()) << "the focused window saw the grabbed keys";
}

TEST_F(GlobalShortcutsTest, SwitchedOffNamesReleaseTheirKeysAndComeBackWithTheirCurrentCombination) {
    m_shortcuts->disable({"toggleRecording"});
    EXPECT_FALSE(m_shortcuts->isActive("toggleRecording"));
    xdotool({"key", "ctrl+alt+r"});
    sync();
    EXPECT_EQ(m_recordings, 0);

    // Changed while off: switching on grabs the new combination, not the old one.
    m_shortcuts->setShortcut("toggleRecording", KeyCombination{'y', KeyModifier::control | KeyModifier::alt});
    EXPECT_FALSE(m_shortcuts->isActive("toggleRecording"));
    m_shortcuts->enable({"toggleRecording"});
    EXPECT_TRUE(m_shortcuts->isActive("toggleRecording"));
    xdotool({"key", "ctrl+alt+r"});
    xdotool({"key", "ctrl+alt+y"});
    sync();
    EXPECT_EQ(m_recordings, 1);

    // The whole facility off and on again, as around a relaunch.
    m_shortcuts->setEnabled(false);
    EXPECT_FALSE(m_shortcuts->isActive("toggleRecording"));
    EXPECT_FALSE(m_shortcuts->isActive("togglePause"));
    m_shortcuts->setEnabled(true);
    EXPECT_TRUE(m_shortcuts->isActive("togglePause"));
    EXPECT_TRUE(m_shortcuts->isActive("toggleRecording"));
}

TEST_F(GlobalShortcutsTest, AMenuItemShowsTheCombinationAsTextOnly) {
    QAction item("Start Recording");
    m_shortcuts->bindMenuItem(&item, "toggleRecording");
    EXPECT_EQ(item.text(), "Start Recording\tCtrl+Alt+R");
    EXPECT_TRUE(item.shortcut().isEmpty());
    m_shortcuts->setShortcut("toggleRecording", std::nullopt);
    EXPECT_EQ(item.text(), "Start Recording");
    m_shortcuts->setShortcut("toggleRecording", KeyCombination{'r', KeyModifier::control | KeyModifier::shift});
    EXPECT_EQ(item.text(), "Start Recording\tCtrl+Shift+R");
}

TEST_F(GlobalShortcutsTest, GrabsFollowTheKeyWhenTheKeyboardMappingChanges) {
    auto x = platform::XcbConnection::open();
    ASSERT_TRUE(x);
    const xcb_keycode_t keycode = norvale::testing::keycodeFor(x->get(), 'r');
    ASSERT_NE(keycode, XCB_NO_SYMBOL);
    const QString original = QString::number(keycode);
    // Move "r" to an unused keycode: the old grab no longer matches the key.
    runProgram("xmodmap", {"-e", "keycode " + original + " = NoSymbol", "-e", "keycode 200 = r R"});
    sync();   // the mapping change was seen before this press
    QCoreApplication::processEvents();   // and the grabs it queued were redone
    xdotool({"key", "ctrl+alt+r"});
    sync();
    EXPECT_EQ(m_recordings, 1);
    runProgram("xmodmap", {"-e", "keycode 200 = NoSymbol", "-e", "keycode " + original + " = r R"});
    sync();
    QCoreApplication::processEvents();
    xdotool({"key", "ctrl+alt+r"});
    sync();
    EXPECT_EQ(m_recordings, 2);
    EXPECT_TRUE(m_shortcuts->isActive("toggleRecording"));
}

TEST(GlobalShortcutsHeldElsewhereTest, ACombinationAnotherClientHoldsStaysInactiveAndUntouched) {
    if (QGuiApplication::platformName() != "xcb") NORVALE_MISSING_SERVICE() << "needs the X server of the test environment";
    auto other = platform::XcbConnection::open();
    ASSERT_TRUE(other);
    // Only the plain variant: the facility must not keep the lock variants it could still get.
    ASSERT_TRUE(norvale::testing::grabCtrlAltElsewhere(other->get(), other->root(), 'r'));

    platform::UserDefaults defaults;
    GlobalShortcuts shortcuts(defaults);
    shortcuts.declare("toggleRecording", kCtrlAltR);
    shortcuts.declare("togglePause", kCtrlAltP);
    int recordings = 0, pauses = 0;
    auto s1 = shortcuts.onKeyDown("toggleRecording", [&] { ++recordings; });
    auto s2 = shortcuts.onKeyDown("togglePause", [&] { ++pauses; });
    EXPECT_FALSE(shortcuts.isActive("toggleRecording"));
    EXPECT_TRUE(shortcuts.isActive("togglePause"));

    // With NumLock on the press would match a variant the facility could have kept.
    xdotool({"key", "Num_Lock"});
    xdotool({"key", "ctrl+alt+r"});
    xdotool({"key", "Num_Lock"});
    xdotool({"key", "ctrl+alt+r"});
    xdotool({"key", "ctrl+alt+p"});
    ASSERT_TRUE(pumpUntil([&] { return pauses == 1; }));
    EXPECT_EQ(recordings, 0);
    // The other client got its press.
    int otherPresses = 0;
    while (auto* event = xcb_poll_for_event(other->get())) {
        if ((event->response_type & ~0x80) == XCB_KEY_PRESS) ++otherPresses;
        std::free(event);
    }
    EXPECT_EQ(otherPresses, 1);
}

}  // namespace
