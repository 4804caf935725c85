// test-resources: x11-desktop
// The status item on the test display: in a tray (trayer) the idle icon shows and a click opens
// the menu; without a tray the floating panel stands at the primary monitor's top right with
// the same menu, gives way when a tray appears and comes back when it goes; a click during a
// take stops it; the open menu switches the start/stop shortcut off, and only that one.

#include "app/DesktopStatusItemView.h"
#include "app/Hotkeys.h"
#include "app/StatusItemController.h"
#include "hud/ControlBarModel.h"
#include "library/RecordingLibrary.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/GlobalShortcuts.h"
#include "platform/desktop/support/XcbTree.h"
#include "support/MissingService.h"
#include "support/Screenshots.h"
#include "support/TrayHost.h"
#include "support/X11TestWindow.h"
#include "support/XcbPlatform.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace norvale;
using namespace norvale::testing;

namespace {

constexpr QRgb kIdleIconDark = 0xff2c2c30;   // the idle icon's dot on a light desktop

class StatusItemOnScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") NORVALE_MISSING_SERVICE() << "needs the X server of the test environment";
        x = platform::XcbConnection::open();
        ASSERT_TRUE(x);
        declareHotkeys(shortcuts);
        library = std::make_unique<RecordingLibrary>(thumbnails, std::filesystem::path(m_dir.path().toStdString()));
        controller = std::make_unique<StatusItemController>(
            StatusItemController::Dependencies{model, *library, &shortcuts, nullptr, nullptr, nullptr});
        controller->onStop = [this] { ++stops; };
        item = &static_cast<DesktopStatusItemView&>(controller->view()).item();
    }
    void TearDown() override {
        if (controller && controller->menu()->isVisible()) controller->menu()->hide();
        controller.reset();
    }
    static void clickAt(const QPoint& p) {
        runProgram("xdotool", {"mousemove", QString::number(p.x()), QString::number(p.y()), "click", "1"});
    }
    // Whether the idle icon's dot is drawn at `centre` on the screen.
    static bool showsIdleIcon(const QPoint& centre) {
        return near(grabScreen(centre.x(), centre.y(), 1, 1).pixel(0, 0), kIdleIconDark, 40);
    }
    bool menuShown() const { return controller->menu()->isVisible(); }
    // Waits until the X server has the panel where Qt put it (a click must find it there).
    void waitUntilPlaced(const QWidget& panel) {
        ASSERT_TRUE(pumpUntil([&] {
            auto geo = platform::xcbReply(xcb_get_geometry_reply, x->get(), xcb_get_geometry(x->get(), panel.winId()));
            return geo && QRect(geo->x, geo->y, geo->width, geo->height) == panel.geometry();
        }));
    }
    void closeMenu() {
        runProgram("xdotool", {"key", "Escape"});
        ASSERT_TRUE(pumpUntil([&] { return !menuShown(); }));
    }

    std::unique_ptr<platform::XcbConnection> x;
    QTemporaryDir m_dir;
    RecordingThumbnails thumbnails;
    std::unique_ptr<RecordingLibrary> library;
    ControlBarModel model;
    platform::UserDefaults defaults;
    platform::GlobalShortcuts shortcuts{defaults};
    std::unique_ptr<StatusItemController> controller;
    platform::StatusItem* item = nullptr;
    int stops = 0;
};

}  // namespace

TEST_F(StatusItemOnScreenTest, InATrayTheIdleIconShowsAndAClickOpensTheMenu) {
    TrayHost tray;
    ASSERT_TRUE(pumpUntil([&] { return item->isInTray(); }));
    // The icon settles in the tray at the primary monitor's top right (the tray moves there
    // after it starts).
    const QRect monitor = QGuiApplication::primaryScreen()->geometry();
    QRect icon;
    ASSERT_TRUE(pumpUntil([&] {
        icon = item->trayIcon().geometry();
        return icon.isValid() && monitor.contains(icon) && icon.right() > monitor.right() - 8 &&
               icon.top() < TrayHost::kHeight && showsIdleIcon(icon.center());
    })) << "tray icon at " << icon.x() << "," << icon.y() << " " << icon.width() << "x" << icon.height();
    EXPECT_FALSE(item->panel().isVisible());
    // Around the symbol, the tray's own panel.
    const QRgb corner = grabScreen(icon.left() + 1, icon.top() + 1, 1, 1).pixel(0, 0);
    EXPECT_TRUE(near(corner, TrayHost::kPanelColor, 30)) << std::hex << corner << " icon " << std::dec << icon.x() << ","
                                                         << icon.y() << " " << icon.width() << "x" << icon.height();

    // A left click opens the menu, as a right click does.
    clickAt(icon.center());
    ASSERT_TRUE(pumpUntil([&] { return menuShown(); }));
    closeMenu();
    runProgram("xdotool", {"mousemove", QString::number(icon.center().x()), QString::number(icon.center().y()), "click",
                           "3"});
    ASSERT_TRUE(pumpUntil([&] { return menuShown(); }));
    closeMenu();

    // During a take a click stops it and opens nothing.
    model.setPhase(ControlBarPhase::recording());
    clickAt(icon.center());
    ASSERT_TRUE(pumpUntil([&] { return stops == 1; }));
    EXPECT_FALSE(menuShown());
}

TEST_F(StatusItemOnScreenTest, EveryLookOfTheTrayIconIsDrawnAndTheMenuIsKept) {
    TrayHost tray;
    ASSERT_TRUE(pumpUntil([&] { return item->isInTray(); }));
    QRect icon;
    ASSERT_TRUE(pumpUntil([&] {
        icon = item->trayIcon().geometry();
        return icon.isValid() && showsIdleIcon(icon.center());
    }));
    clickAt(icon.center());
    ASSERT_TRUE(pumpUntil([&] { return menuShown(); }));
    QMenu* menu = controller->menu();
    QImage menuShot;
    EXPECT_TRUE(pumpUntil([&] {
        menuShot = grabScreen(menu->x(), menu->y(), menu->width(), menu->height());
        return dominantColor(menuShot) != qRgb(0, 0, 0) && markedPixels(menuShot) > 200;
    })) << "the menu's items on screen";
    keepScreenshot(menuShot, QStringLiteral("tray-menu"));
    closeMenu();

    const auto now = platform::MediaTime::fromNanoseconds(platform::hostTimeNs());
    RecordingClock paused(now);
    paused.beginPause(now);
    struct Look { const char* name; std::function<void()> set; };
    const Look looks[] = {
        {"idle", [&] { model.setPhase(ControlBarPhase::picking()); }},
        {"recording", [&] { model.setPhase(ControlBarPhase::recording()); model.setClock(RecordingClock(now)); }},
        {"paused", [&] { model.setClock(paused); }},
        {"saving", [&] { model.setPhase(ControlBarPhase::finalising()); }},
    };
    for (const Look& look : looks) {
        SCOPED_TRACE(look.name);
        look.set();
        const bool red = std::string(look.name) == "recording";
        QImage shot;
        EXPECT_TRUE(pumpUntil([&] {
            icon = item->trayIcon().geometry();
            shot = grabScreen(icon.x(), icon.y(), icon.width(), icon.height());
            bool hasRed = false;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x) hasRed = hasRed || near(shot.pixel(x, y), qRgb(255, 59, 48), 40);
            return looksDrawn(shot) && hasRed == red;
        })) << "the tray icon's slot is blank or shows another look";
        keepScreenshot(shot.scaled(shot.size() * 4), QStringLiteral("tray-") + QString::fromLatin1(look.name));
    }
}

TEST_F(StatusItemOnScreenTest, WithoutATrayThePanelCarriesTheMenuAndGivesWayToATray) {
    ASSERT_FALSE(item->isInTray());
    platform::StatusPanel& panel = item->panel();
    ASSERT_TRUE(pumpUntil([&] { return panel.isVisible(); }));
    waitUntilPlaced(panel);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(panel.geometry().right(), area.right() - platform::StatusPanel::kScreenMargin);
    EXPECT_EQ(panel.geometry().top(), area.top() + platform::StatusPanel::kScreenMargin);
    const QPoint iconCentre = panel.mapToGlobal(QPoint(6 + platform::StatusPanel::kIconSize / 2, panel.height() / 2));
    ASSERT_TRUE(pumpUntil([&] { return showsIdleIcon(iconCentre); }));

    clickAt(iconCentre);
    ASSERT_TRUE(pumpUntil([&] { return menuShown(); }));
    // The menu hangs below the panel, right edges together.
    EXPECT_GE(controller->menu()->geometry().top(), panel.geometry().bottom());
    closeMenu();

    // A take shows its time beside the icon; a click stops it.
    model.setPhase(ControlBarPhase::recording());
    EXPECT_EQ(panel.title(), "00:00");
    waitUntilPlaced(panel);
    clickAt(panel.geometry().center());
    ASSERT_TRUE(pumpUntil([&] { return stops == 1; }));
    EXPECT_FALSE(menuShown());
    model.setPhase(ControlBarPhase::finalising());
    EXPECT_EQ(panel.title(), "Saving…");
    model.setPhase(ControlBarPhase::picking());

    // A tray comes: the panel goes and the icon docks; the tray goes: the panel is back.
    {
        TrayHost tray;
        ASSERT_TRUE(pumpUntil([&] { return item->isInTray() && !panel.isVisible(); }));
        const QRect monitor = QGuiApplication::primaryScreen()->geometry();
        ASSERT_TRUE(pumpUntil([&] {
            const QRect icon = item->trayIcon().geometry();
            return icon.isValid() && monitor.contains(icon) && showsIdleIcon(icon.center());
        }));
    }
    ASSERT_TRUE(pumpUntil([&] { return !item->isInTray() && panel.isVisible(); }));
    ASSERT_TRUE(pumpUntil([&] { return showsIdleIcon(iconCentre); }));
    clickAt(iconCentre);
    ASSERT_TRUE(pumpUntil([&] { return menuShown(); }));
    closeMenu();
}

TEST_F(StatusItemOnScreenTest, TheOpenMenuSwitchesOffOnlyTheStartStopShortcut) {
    platform::StatusPanel& panel = item->panel();
    ASSERT_TRUE(pumpUntil([&] { return panel.isVisible(); }));
    waitUntilPlaced(panel);
    ASSERT_TRUE(shortcuts.isActive(kToggleRecordingShortcut));
    ASSERT_TRUE(shortcuts.isActive(kTogglePauseShortcut));

    clickAt(panel.geometry().center());
    ASSERT_TRUE(pumpUntil([&] { return menuShown(); }));
    EXPECT_TRUE(controller->isHotkeyPausedForMenu());
    EXPECT_FALSE(shortcuts.isActive(kToggleRecordingShortcut));
    EXPECT_TRUE(shortcuts.isActive(kTogglePauseShortcut));
    closeMenu();
    EXPECT_FALSE(controller->isHotkeyPausedForMenu());
    EXPECT_TRUE(shortcuts.isActive(kToggleRecordingShortcut));

    // A cleared shortcut is neither switched off nor on.
    shortcuts.setShortcut(kToggleRecordingShortcut, std::nullopt);
    clickAt(panel.geometry().center());
    ASSERT_TRUE(pumpUntil([&] { return menuShown(); }));
    EXPECT_FALSE(controller->isHotkeyPausedForMenu());
    closeMenu();
    EXPECT_FALSE(shortcuts.isActive(kToggleRecordingShortcut));
    EXPECT_TRUE(shortcuts.isActive(kTogglePauseShortcut));
}
