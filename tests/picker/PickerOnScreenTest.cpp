// test-resources: x11-desktop
// The picker's real windows on the test display (two RandR monitors, openbox, no compositing
// manager) over the real catalogue and xmessage windows, driven with xdotool and checked in
// root screenshots and the X server's window tree. A stand-in coordinator confirms, and closes
// the picker on cancel; a stand-in control bar frame lies on the right monitor.

#include "capture/PublicSpacesProvider.h"
#include "capture/SourceCatalog.h"
#include "picker/MoreWindowsButton.h"
#include "picker/PickerChromeWidgets.h"
#include "picker/PickerModel.h"
#include "picker/PickerOverlayCanvas.h"
#include "picker/PickerOverlayView.h"
#include "picker/PickerOverlayWindow.h"
#include "picker/PickerWindowFactory.h"
#include "picker/RegionAccessoryView.h"
#include "picker/SourcePickerController.h"
#include "picker/SpaceCardsView.h"
#include "picker/WindowListFloatingPanel.h"
#include "picker/WindowListView.h"
#include "picker/WindowSearchField.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/Announcer.h"
#include "platform/desktop/Beeper.h"
#include "platform/desktop/QtRootSpace.h"
#include "platform/x11/ActiveWindow.h"
#include "platform/x11/PointerSource.h"
#include "platform/x11/X11ShareableContent.h"
#include "platform/x11/XcbConnection.h"
#include "session/AppSettings.h"
#include "platform/desktop/support/XcbTree.h"
#include "support/MissingService.h"
#include "support/Screenshots.h"
#include "support/CatalogWaits.h"
#include "support/EventLoop.h"
#include "support/X11TestWindow.h"
#include "support/XcbPlatform.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <thread>

using namespace norvale;
using namespace norvale::testing;
using platform::Point;
using platform::Rect;
using Mode = PickerModel::Mode;

namespace {

// The stand-in control bar: near the bottom of the right monitor (model space, y up).
const Rect kBarFrame{1920 + 760, 60, 400, 52};

// Input travels through the X server instead of being posted to Qt, so it takes effect only once
// the event loop runs. That is why callers follow it with pumpUntil before they check a result.
void xdotool(const QStringList& args) { runProgram("xdotool", args); }

// The expected colour of a dimmed pixel, each channel scaled and rounded separately: the desktop's
// 0xa0 is 160 and becomes 104, the red window's 0xc0 is 192 and becomes 125.
QRgb dimmed(QRgb c) {
    return qRgb(qRound(qRed(c) * 0.65), qRound(qGreen(c) * 0.65), qRound(qBlue(c) * 0.65));
}

// Covers both 1920 pixel wide monitors from the root's origin, so a pixel's position in the image
// is also its root position.
QImage shot() { return grabScreen(0, 0, 3840, 1080); }

// The X window tree, read on the test's own connection.
struct XTree {
    // Opening can fail and leave this null; SetUp asserts it before any method here dereferences
    // it.
    std::unique_ptr<platform::XcbConnection> x = platform::XcbConnection::open();

    uint32_t topLevel(uint32_t window) const { return topLevelAncestor(*x, window); }
    // Position in the stacking order, where a higher index is nearer the top. The window manager
    // may have put a client window inside a frame, so the ancestor directly below the root is
    // looked up, not the window itself.
    int index(uint32_t window) const { return stackIndex(rootChildren(*x), topLevelAncestor(*x, window)); }
    bool viewable(uint32_t window) const { return isViewable(*x, window); }
    // X reports a window's position relative to its parent, which may be a window manager's frame.
    // Only the size is taken from that reply; the position comes from translating the window's own
    // origin to the root. If either reply fails the result is an empty rectangle, which no
    // expected geometry equals.
    QRect rootGeometry(uint32_t window) const {
        auto g = platform::xcbReply(xcb_get_geometry_reply, x->get(), xcb_get_geometry(x->get(), window));
        auto t = platform::xcbReply(xcb_translate_coordinates_reply, x->get(),
                                    xcb_translate_coordinates(x->get(), window, x->root(), 0, 0));
        if (!g || !t) return {};
        return QRect(t->dst_x, t->dst_y, g->width, g->height);
    }
};

// Output that is not a number becomes 0, which matches no real window, so a wait on the focus
// simply goes on.
uint32_t focusedWindow() { return runProgram("xdotool", {"getwindowfocus"}).toUInt(); }

// One picker with its real windows; the coordinator is a stand-in.
struct Picker {
    // The chrome is handed over to the controller through the services, so a plain pointer is kept
    // first for the tests to inspect. Both callbacks capture this, so a Picker must stay where it
    // was built. The cancel callback also uses the controller, which is assigned last, so it must
    // not run before the constructor ends.
    Picker(SourceCatalog& catalog, AppSettings& settings, Mode mode)
        : model(mode), views(platform::MainThreadScheduler::shared(), accessibility, beeper, announcer) {
        auto madeChrome = std::make_unique<PickerChromeWidgets>(model, platform::MainThreadScheduler::shared(),
                                                                accessibility);
        chrome = madeChrome.get();
        model.setControlBarFrame(kBarFrame);
        // Confirming only records the selection and leaves the picker open; a test that needs it
        // closed replaces this callback.
        model.confirm = [this] {
            ++confirms;
            confirmed = model.selection();
        };
        model.cancel = [this] {
            ++cancels;
            controller->close();
        };
        controller = std::make_unique<SourcePickerController>(
            model, catalog, settings,
            PickerServices{std::move(madeChrome), views, *pointer, activeWindow, beeper, announcer, accessibility});
    }

    // Looks among the application's live widgets each time instead of caching a pointer. The
    // visibility check skips an overlay that still exists but has been hidden, so the result is
    // null whenever that display shows none.
    PickerOverlayWindow* overlay(uint32_t displayID) const {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* o = qobject_cast<PickerOverlayWindow*>(w);
            if (o && o->isVisible() && o->displayID() == displayID) return o;
        }
        return nullptr;
    }
    WindowListFloatingPanel* listPanel() const {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* panel = qobject_cast<WindowListFloatingPanel*>(w);
            if (panel && panel->isVisible()) return panel;
        }
        return nullptr;
    }
    // Includes top-level widgets of whatever type, so a leftover panel or chrome window shows up
    // here as well as an overlay.
    static std::vector<QWidget*> ourVisibleWindows() {
        std::vector<QWidget*> result;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible()) result.push_back(w);
        }
        return result;
    }

    // The order of the members matters. The views are constructed from these fakes, and members
    // are initialised in the order of declaration, so the fakes have to come first.
    platform::FakeAccessibilityPrefs accessibility;
    platform::FakeBeeper beeper;
    platform::FakeAnnouncer announcer;
    platform::FakeActiveWindow activeWindow;
    // The pointer is the real one, unlike the fakes around it, because xdotool moves the server's
    // pointer and the picker has to follow it.
    std::unique_ptr<platform::PointerSource> pointer = platform::openX11PointerSource();
    PickerModel model;
    PickerWindowFactory views;
    // Not owned: the controller's services hold the widgets, so this is valid only as long as the
    // controller lives.
    PickerChromeWidgets* chrome = nullptr;
    int confirms = 0;
    int cancels = 0;
    std::optional<CaptureSelection> confirmed;
    // Declared last so that it is destroyed first, while the model, the pointer source and the
    // fakes it was given still exist.
    std::unique_ptr<SourcePickerController> controller;
};

}  // namespace

// Gives each test a grey desktop with three coloured windows, two on the left monitor and one on
// the right, all already catalogued. Tests build their own Picker on top of it, so they can move
// the pointer or take a reference picture before an overlay appears.
class PickerOnScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") NORVALE_MISSING_SERVICE() << "needs the X server of the test environment";
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(tree.x);
        // A grey desktop, so that dimming shows.
        runProgram("xsetroot", {"-solid", "#a0a0a0"});
        // Parks the pointer on bare desktop on the left monitor, away from the test windows. Tests
        // that do not move it start with nothing hovered and expect the left overlay to take the
        // keyboard.
        xdotool({"mousemove", "1500", "900"});
        red = std::make_unique<X11TestWindow>("pick-red", "#c03030", 200, 200, 400, 300);
        blue = std::make_unique<X11TestWindow>("pick-blue", "#3050c0", 900, 300, 300, 200);
        green = std::make_unique<X11TestWindow>("pick-green", "#30a050", 2300, 400, 300, 200);
        catalog = std::make_unique<SourceCatalog>(std::make_shared<platform::X11ShareableContent>(),
                                                  std::make_shared<PublicSpacesProvider>(),
                                                  platform::MainThreadScheduler::shared());
        // Windows reach the catalogue some time after they are mapped, so it is refreshed until
        // they appear. The wait also guards what follows: indexing the two displays, and rootRect,
        // which dereferences the listed entry.
        ASSERT_TRUE(refreshUntil([&] {
            return listed("pick-red") && listed("pick-blue") && listed("pick-green") && catalog->displays().size() == 2;
        })) << "the catalogue never listed the test windows";
        left = catalog->displays()[0];
        right = catalog->displays()[1];
        // Tests use root pixels and the left display's own coordinates interchangeably, which
        // holds only while that display begins at the origin.
        ASSERT_EQ(left.frame, Rect(0, 0, 1920, 1080));
        defaults = std::make_unique<platform::UserDefaults>(std::filesystem::path(dir.path().toStdString()) /
                                                            "settings.json");
        settings = std::make_unique<AppSettings>(*defaults);
        // The xmessage windows have painted themselves.
        ASSERT_TRUE(pumpUntil([&] {
            const QImage s = shot();
            return near(s.pixel(rootRect("pick-red").center()), qRgb(0xc0, 0x30, 0x30), 2) &&
                   near(s.pixel(rootRect("pick-blue").center()), qRgb(0x30, 0x50, 0xc0), 2);
        }));
    }

    // The root colour belongs to the X server and would outlive the fixture.
    void TearDown() override { runProgram("xsetroot", {"-solid", "black"}); }

    bool refreshUntil(const std::function<bool()>& done) { return refreshCatalogUntil(*catalog, done); }

    // Null while no catalogued window has the title, which lets SetUp use it directly as a
    // condition.
    const WindowInfo* listed(const QString& title) const { return listedWindow(*catalog, title); }
    // A window's catalogued frame (with its window manager's frame) in root pixels.
    QRect rootRect(const QString& title) const {
        // The title must already be listed. The catalogued frame is converted to Qt's global
        // coordinates, and fractional edges are rounded outwards to whole pixels.
        return platform::toQtGlobal(listed(title)->frame).toAlignedRect();
    }

    // Waits for the X server to report both overlays viewable, not just for Qt to call them
    // visible, because the tests go on to read the server's window tree and its pixels.
    void present(Picker& p) {
        p.controller->present();
        ASSERT_TRUE(pumpUntil([&] {
            PickerOverlayWindow* l = p.overlay(left.id);
            PickerOverlayWindow* r = p.overlay(right.id);
            return l && r && tree.viewable(l->winId()) && tree.viewable(r->winId());
        }));
    }

    // The settings file lies in this directory. Members are destroyed in reverse order, so the
    // settings go first, then the defaults beneath them, and the directory last.
    QTemporaryDir dir;
    XTree tree;
    std::unique_ptr<X11TestWindow> red, blue, green;
    std::unique_ptr<SourceCatalog> catalog;
    DisplayInfo left, right;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<AppSettings> settings;
};

TEST_F(PickerOnScreenTest, OverlaysCoverEachMonitorAboveTheDesktopAndEscapeLeavesNothingMapped) {
    Picker p(*catalog, *settings, Mode::window);
    present(p);
    PickerOverlayWindow* leftOverlay = p.overlay(left.id);
    PickerOverlayWindow* rightOverlay = p.overlay(right.id);
    // The ids are kept as plain numbers because the last check asks the server about these windows
    // after the picker has closed, when the widgets may no longer be there to ask.
    const uint32_t leftID = leftOverlay->winId(), rightID = rightOverlay->winId();
    EXPECT_EQ(tree.rootGeometry(leftID), QRect(0, 0, 1920, 1080));
    EXPECT_EQ(tree.rootGeometry(rightID), QRect(1920, 0, 1920, 1080));
    EXPECT_EQ(tree.topLevel(leftID), leftID) << "the window manager does not frame an overlay";

    EXPECT_TRUE(pumpUntil([&] { return focusedWindow() == leftID; })) << "the overlay under the pointer has the focus";

    auto overlaysAbove = [&](const X11TestWindow& w) {
        // A window absent from the tree must not pass: a negative index would lie below both
        // overlays and make the comparisons true, hence the check for zero or more.
        const int below = tree.index(w.id());
        return below >= 0 && tree.index(leftID) > below && tree.index(rightID) > below;
    };
    EXPECT_TRUE(overlaysAbove(*red) && overlaysAbove(*blue) && overlaysAbove(*green));
    // A window mapped while the picker is open still goes below the overlays. The window
    // manager gives it the keyboard; a click on the overlay takes it back.
    X11TestWindow late("pick-late", "#808000", 600, 600, 200, 100);
    EXPECT_TRUE(pumpUntil([&] { return overlaysAbove(late); })) << "a window mapped meanwhile lies above an overlay";
    xdotool({"mousemove", "1500", "900"});
    xdotool({"click", "1"});
    EXPECT_TRUE(pumpUntil([&] { return focusedWindow() == leftID; }));

    // The window list lies above both overlays.
    xdotool({"key", "ctrl+f"});
    ASSERT_TRUE(pumpUntil([&] { return p.listPanel() && tree.viewable(p.listPanel()->winId()); }));
    const uint32_t listID = p.listPanel()->winId();
    EXPECT_GT(tree.index(listID), tree.index(leftID));
    EXPECT_GT(tree.index(listID), tree.index(rightID));

    // Escape closes the list, a second Escape cancels; the stand-in coordinator then closes.
    xdotool({"key", "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return !p.listPanel(); }));
    EXPECT_EQ(p.cancels, 0) << "the first Escape only closed the list";
    EXPECT_TRUE(pumpUntil([&] { return focusedWindow() == leftID; })) << "the keyboard went back to the overlay";
    xdotool({"key", "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return p.cancels == 1; }));
    EXPECT_FALSE(p.controller->isPresented());
    // Qt's view and the server's are checked together, since a widget can be hidden in Qt before
    // the server has handled the unmap.
    EXPECT_TRUE(pumpUntil([&] {
        return Picker::ourVisibleWindows().empty() && !tree.viewable(leftID) && !tree.viewable(rightID) &&
               !tree.viewable(listID);
    })) << "one of our windows stayed mapped";
}

TEST_F(PickerOnScreenTest, HoveringAWindowTintsItsFrameAndAClickUndimsIt) {
    // Taken before the picker opens, this is the undimmed reference. Later pictures are compared
    // with it at the same pixel, so window decorations and text need no known colour.
    const QImage before = shot();
    Picker p(*catalog, *settings, Mode::window);
    present(p);
    const QRect frame = rootRect("pick-red");
    // Points 4 pixels inside and outside each edge of the window's catalogued frame, at its middles.
    struct Probe {
        const char* name;
        QPoint inside;
        QPoint outside;
    };
    const Probe probes[] = {
        {"left edge", {frame.left() + 4, frame.center().y()}, {frame.left() - 4, frame.center().y()}},
        {"right edge", {frame.right() - 4, frame.center().y()}, {frame.right() + 4, frame.center().y()}},
        {"top edge", {frame.center().x(), frame.top() + 4}, {frame.center().x(), frame.top() - 4}},
        {"bottom edge", {frame.center().x(), frame.bottom() - 4}, {frame.center().x(), frame.bottom() + 4}},
    };
    // Bare desktop away from the three windows, where 160 per channel should drop to 104.
    const QPoint empty(1500, 150);
    ASSERT_TRUE(pumpUntil([&] { return near(shot().pixel(empty), dimmed(before.pixel(empty)), 2); }))
        << "the desktop is dimmed to 0.65 of its picture";

    xdotool({"mousemove", QString::number(frame.center().x()), QString::number(frame.center().y())});
    // Waiting for the hover state alone would be too early, since the tint fades in. The picture
    // used for the probes is taken only when the centre has left its dimmed colour and the canvas
    // has stopped animating.
    ASSERT_TRUE(pumpUntil([&] {
        const QImage s = shot();
        return p.controller->state().hover && !near(s.pixel(frame.center()), dimmed(before.pixel(frame.center())), 4) &&
               !p.overlay(left.id)->view().canvas().isAnimating();
    })) << "the hovered window is never tinted";
    QImage s = shot();
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.name);
        // The tolerance is wider here than for the outside points because the check is negated: a
        // tinted pixel has to differ from the dimmed one by more than small rounding errors.
        EXPECT_FALSE(near(s.pixel(probe.inside), dimmed(before.pixel(probe.inside)), 4)) << "inside is tinted";
        EXPECT_TRUE(near(s.pixel(probe.outside), dimmed(before.pixel(probe.outside)), 2)) << "outside is only dimmed";
    }
    EXPECT_TRUE(near(s.pixel(empty), dimmed(before.pixel(empty)), 2));
    EXPECT_TRUE(near(s.pixel(2000, 100), dimmed(before.pixel(2000, 100)), 2)) << "the right monitor is dimmed";

    xdotool({"click", "1"});
    // The model can have the selection before the overlay has repainted, so the wait also needs
    // the window's centre back at its original colour.
    ASSERT_TRUE(pumpUntil([&] {
        return p.model.selection() && near(shot().pixel(frame.center()), before.pixel(frame.center()), 2);
    })) << "the clicked window is never undimmed";
    s = shot();
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.name);
        EXPECT_TRUE(near(s.pixel(probe.inside), before.pixel(probe.inside), 2)) << "the hole shows the window";
        EXPECT_TRUE(near(s.pixel(probe.outside), dimmed(before.pixel(probe.outside)), 2)) << "outside stays dimmed";
    }
    ASSERT_TRUE(p.model.selection());
    EXPECT_EQ(p.model.selection()->source, CaptureSource::window(listed("pick-red")->id));
    // What assistive technologies read from each overlay.
    for (uint32_t displayID : {left.id, right.id}) {
        QAccessibleInterface* overlay = QAccessible::queryAccessibleInterface(&p.overlay(displayID)->view());
        ASSERT_TRUE(overlay);
        EXPECT_EQ(overlay->role(), QAccessible::Grouping);
        EXPECT_EQ(overlay->text(QAccessible::Name), "Choose a window");
        EXPECT_EQ(overlay->text(QAccessible::Value), QString::fromStdString(p.model.selection()->title));
        EXPECT_EQ(overlay->text(QAccessible::Help), SourcePickerController::helpText(Mode::window));
    }

    xdotool({"key", "Return"});
    ASSERT_TRUE(pumpUntil([&] { return p.confirms == 1; }));
    EXPECT_EQ(p.confirmed->source, CaptureSource::window(listed("pick-red")->id));
}

TEST_F(PickerOnScreenTest, RegionDragDrawsAHoleWithHandlesThatArrowsMoveAndAltSnaps) {
    const QImage before = shot();
    Picker p(*catalog, *settings, Mode::region);
    present(p);
    xdotool({"mousemove", "100", "100"});
    xdotool({"mousedown", "1"});
    // The drag passes through a point in between, so the region has to follow the pointer to its
    // last position. From 100,100 to 500,400 that makes 400 by 300; stopping at the first move
    // would give 100 by 50.
    xdotool({"mousemove", "200", "150"});
    xdotool({"mousemove", "500", "400"});
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(pumpUntil([&] {
        return p.model.selection() && p.model.selection()->source == CaptureSource::region(left.id, {100, 100, 400, 300});
    })) << "the drag did not draw the region";
    ASSERT_TRUE(p.chrome->accessory());
    EXPECT_EQ(p.chrome->accessory()->sizeLabel().text(), "400 × 300");
    EXPECT_TRUE(p.chrome->accessory()->isVisible());

    ASSERT_TRUE(pumpUntil([&] { return near(shot().pixel(300, 250), before.pixel(300, 250), 2); }));
    const QImage s = shot();
    EXPECT_TRUE(near(s.pixel(90, 250), dimmed(before.pixel(90, 250)), 2)) << "left of the region is dimmed";
    EXPECT_TRUE(near(s.pixel(300, 410), dimmed(before.pixel(300, 410)), 2)) << "below the region is dimmed";
    // The corners and the middles of the edges, clockwise from the top left. The region starts at
    // 100 and is 400 wide, so its last column is 499 and, by the same count, its last row is 399.
    const QPoint dots[] = {{100, 100}, {300, 100}, {499, 100}, {499, 250}, {499, 399}, {300, 399}, {100, 399}, {100, 250}};
    for (const QPoint& dot : dots) {
        SCOPED_TRACE(QString("dot at %1,%2").arg(dot.x()).arg(dot.y()).toStdString());
        EXPECT_TRUE(near(s.pixel(dot), qRgb(255, 255, 255), 40)) << std::hex << s.pixel(dot);
    }
    // On the top edge, halfway between the dots at 100 and 300, so a solid white border would fail
    // here.
    EXPECT_FALSE(near(s.pixel(200, 101), qRgb(255, 255, 255), 40)) << "no dot between the handles";

    xdotool({"key", "shift+Right"});
    ASSERT_TRUE(pumpUntil([&] {
        return p.model.selection()->source == CaptureSource::region(left.id, {110, 100, 400, 300});
    })) << "Shift+Right did not move the region by 10";

    // With Alt held, a right edge drawn 6 pixels short of the blue window's left edge snaps to it.
    const QRect blueFrame = rootRect("pick-blue");
    // Starts outside the existing region, which now spans 110 to 510 across and 100 to 400 down,
    // so that the drag draws a new region and does not move the old one.
    xdotool({"mousemove", "650", "700"});
    // Alt goes down before the button and comes up after it, so the press, each move and the
    // release all happen with it held.
    xdotool({"keydown", "alt"});
    xdotool({"mousedown", "1"});
    xdotool({"mousemove", "700", "800"});
    xdotool({"mousemove", QString::number(blueFrame.left() - 6), "900"});
    xdotool({"mouseup", "1"});
    xdotool({"keyup", "alt"});
    ASSERT_TRUE(pumpUntil([&] {
        // The source holds one of several kinds, so the pointer is null for anything but a region.
        // The left edge tells the new region, starting at 650, from the old one at 110.
        const auto* region = std::get_if<CaptureSource::Region>(&p.model.selection()->source.value);
        return region && region->rect.minX() == 650;
    }));
    const auto* region = std::get_if<CaptureSource::Region>(&p.model.selection()->source.value);
    // maxX is the edge just past the region's last pixel and left is the window's first pixel, so
    // equality means the two touch with neither gap nor overlap.
    EXPECT_EQ(region->rect.maxX(), blueFrame.left()) << "the edge did not snap to the window";
}

TEST_F(PickerOnScreenTest, CtrlFListsWindowsBesideTheBarFiltersAndChooses) {
    xdotool({"mousemove", "3000", "200"});
    Picker p(*catalog, *settings, Mode::window);
    present(p);
    PickerOverlayWindow* rightOverlay = p.overlay(right.id);
    ASSERT_TRUE(pumpUntil([&] { return focusedWindow() == rightOverlay->winId(); }));

    xdotool({"key", "ctrl+f"});
    ASSERT_TRUE(pumpUntil([&] { return p.listPanel() && tree.viewable(p.listPanel()->winId()); }));
    WindowListFloatingPanel* panel = p.listPanel();
    // The expected place comes from the chrome's own placement function, given the panel's size,
    // the bar and the overlay's visible frame. Its result is in model space and is converted to
    // root pixels for the comparison.
    const Point origin = PickerChromeWidgets::placementFor({380, 440}, kBarFrame, rightOverlay->visibleFrame());
    EXPECT_EQ(tree.rootGeometry(panel->winId()), platform::toQtGlobal(Rect(origin, {380, 440})).toAlignedRect())
        << "the list sits beside the bar on the right monitor";
    // Both kinds of focus are needed: xdotool's keys go to the window that has the X focus, and Qt
    // then passes them to its focus widget.
    EXPECT_TRUE(pumpUntil([&] {
        return QApplication::focusWidget() == &panel->view().searchField() && focusedWindow() == panel->winId();
    })) << "the caret is not in the search field";
    keepScreenshot(shot().copy(tree.rootGeometry(panel->winId())), QStringLiteral("picker-window-list"));

    xdotool({"type", "pick-"});
    WindowListModel* list = p.controller->windowListModel();
    // The letters arrive one at a time, so the list is read only once the whole query is in. The
    // three test windows share this prefix and give the three rows.
    ASSERT_TRUE(pumpUntil([&] { return list->query() == "pick-"; }));
    const std::vector<WindowInfo> visible = list->visibleWindows();
    ASSERT_EQ(visible.size(), 3u);
    EXPECT_EQ(list->highlightedID(), visible[0].id);
    xdotool({"key", "Down"});
    ASSERT_TRUE(pumpUntil([&] { return list->highlightedID() == visible[1].id; }));
    xdotool({"key", "Return"});
    ASSERT_TRUE(pumpUntil([&] { return !p.listPanel(); }));
    EXPECT_EQ(p.controller->state().windowChoice, visible[1].id);
    EXPECT_EQ(p.model.selection()->source, CaptureSource::window(visible[1].id));

    // A query that matches nothing: its text shows, Return beeps; Escape clears, Escape closes.
    xdotool({"key", "ctrl+f"});
    ASSERT_TRUE(pumpUntil([&] { return p.listPanel() && QApplication::focusWidget() == &p.listPanel()->view().searchField(); }));
    xdotool({"type", "zzz"});
    ASSERT_TRUE(pumpUntil([&] { return p.listPanel()->view().emptyText() == "No windows match “zzz”"; }));
    keepScreenshot(shot().copy(tree.rootGeometry(p.listPanel()->winId())), QStringLiteral("picker-window-list-empty"));
    {
        auto* text = p.listPanel()->view().findChild<QLabel*>(QStringLiteral("emptyText"));
        ASSERT_TRUE(text);
        // Measured once the text is on screen: the label may paint after its text is set.
        double ratio = 1;
        pumpUntil([&] {
            ratio = textContrast(shot().copy(QRect(text->mapToGlobal(QPoint(0, 0)), text->size())));
            return ratio >= 4.5;
        }, std::chrono::seconds(10));
        EXPECT_GE(ratio, 4.5) << "the list's empty text";
        std::printf("contrast window list empty text %5.2f:1\n", ratio);
    }
    EXPECT_FALSE(p.listPanel()->view().showsList());
    xdotool({"key", "Return"});
    // The beeper has counted since the picker was built, so exactly one also shows that the
    // earlier typing and choosing were silent.
    ASSERT_TRUE(pumpUntil([&] { return p.beeper.count() == 1; }));
    EXPECT_TRUE(p.listPanel()) << "Return without a row keeps the list";
    xdotool({"key", "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return p.controller->windowListModel()->query().isEmpty(); }));
    EXPECT_TRUE(p.listPanel()->view().showsList());
    xdotool({"key", "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return !p.listPanel(); }));
    EXPECT_TRUE(p.controller->isPresented());
    // The Escapes meant for the list must not reach the overlay as well, where one would cancel
    // the whole picker.
    EXPECT_EQ(p.cancels, 0);
}

TEST_F(PickerOnScreenTest, SpaceModeShowsAStripPerMonitorAndAClickChoosesACard) {
    Picker p(*catalog, *settings, Mode::space);
    present(p);
    ASSERT_TRUE(pumpUntil([&] {
        return p.chrome->spaceCards(left.id) && p.chrome->spaceCards(right.id) &&
               p.chrome->spaceCards(left.id)->isVisible() && p.chrome->spaceCards(right.id)->isVisible();
    }));
    struct Strip {
        // A reference to the fixture's own display, which outlives the loop.
        const DisplayInfo& display;
        PickerOverlayWindow* overlay;
    };
    for (const Strip& strip : {Strip{left, p.overlay(left.id)}, Strip{right, p.overlay(right.id)}}) {
        SCOPED_TRACE(strip.display.name.toStdString());
        SpaceCardsView* cards = p.chrome->spaceCards(strip.display.id);
        EXPECT_EQ(cards->heading().text(), strip.display.name);
        EXPECT_TRUE(cards->heading().isVisible());
        // geometry is relative to the strip's parent and rect to the overlay itself, so the
        // comparison relies on the parent sharing the overlay's origin.
        EXPECT_EQ(cards->geometry().center(), strip.overlay->rect().center()) << "the strip is centred";
        ASSERT_FALSE(cards->cards().empty());
        EXPECT_EQ(cards->cards().front().title, "This Space");
    }
    // Before any click the choice is the left monitor's current Space, so the click on the right
    // monitor's card below has to change it.
    EXPECT_EQ(p.controller->state().spaceChoice, PickerState::SpaceChoice(PickerState::CurrentSpace{left.id}));

    QAbstractButton* card = p.chrome->spaceCards(right.id)->cardButtons().front();
    const QPoint centre = card->mapToGlobal(card->rect().center());
    xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y())});
    xdotool({"click", "1"});
    ASSERT_TRUE(pumpUntil([&] {
        return p.model.selection() && p.model.selection()->source == CaptureSource::space(right.id);
    })) << "clicking the right monitor's card did not choose its Space";
}

// The frozen backdrop is the monitor without our windows: where one of ours stands over the
// bare desktop (a plain colour, no wallpaper pixmap) and over the red window, the backdrop
// shows the desktop and the red window, never black and never ours.
TEST_F(PickerOnScreenTest, TheFrozenBackdropShowsTheDesktopAndWindowsWhereOurWindowsStand) {
    // A frameless label fills exactly the geometry it is given, and its magenta occurs in neither
    // the desktop nor the test windows, so a trace of it in the backdrop stands out.
    QLabel ours;
    ours.setWindowFlags(Qt::FramelessWindowHint);
    ours.setAutoFillBackground(true);
    QPalette palette = ours.palette();
    palette.setColor(QPalette::Window, QColor(0xff, 0x00, 0xff));
    ours.setPalette(palette);
    ours.setGeometry(500, 560, 300, 200);   // over the red window's lower right corner and the desktop
    ours.show();
    ASSERT_TRUE(pumpUntil([&] { return near(shot().pixel(650, 700), qRgb(0xff, 0x00, 0xff), 2); })) << "ours never showed";
    const QRect redRect = rootRect("pick-red");
    // Confirms where the samples lie: the first point must be on the red window and the second on
    // the desktop, wherever the window manager placed the frame.
    ASSERT_TRUE(redRect.contains(QPoint(550, 470)) && !redRect.contains(QPoint(700, 700)));

    // The desktop as the screen shows it beside ours: the root's grey, or what a compositing
    // manager draws for a desktop without a wallpaper pixmap.
    const QRgb desktop = shot().pixel(830, 700) & 0xffffff;
    // With a black desktop, an area left black in the backdrop would pass as desktop, so the
    // comparison needs another colour.
    EXPECT_NE(desktop, 0u);
    const QImage backdrop = PickerWindowFactory::grabMonitor(left);
    ASSERT_EQ(backdrop.size(), QSize(1920, 1080));
    EXPECT_TRUE(near(backdrop.pixel(550, 470) & 0xffffff, qRgb(0xc0, 0x30, 0x30) & 0xffffff, 4));
    int others = 0;
    // Samples each third pixel, two in from the label's edges: 66 rows of 99 points, less those on
    // the red window. Mismatches are counted so that a failure reports one number, not thousands
    // of lines.
    for (int y = 562; y < 758; y += 3)
        for (int x = 502; x < 798; x += 3) {
            if (redRect.contains(QPoint(x, y))) continue;
            others += !near(backdrop.pixel(x, y) & 0xffffff, desktop, 4);
        }
    EXPECT_EQ(others, 0) << "pixels where ours stands that are not the desktop";
}

// A double click on a window confirms, and the stand-in coordinator closes the picker at once,
// while the first click's animation still runs; twenty times in a row, every one confirmed.
TEST_F(PickerOnScreenTest, ADoubleClickOnAWindowConfirmsAndClosesMidAnimationTwentyTimes) {
    // One picker serves all the rounds, so closing in the middle of an animation must also leave
    // it fit to be presented again.
    Picker p(*catalog, *settings, Mode::window);
    // Replaces the callback set by the constructor, which only records. The selection is copied
    // before the close, so the checks afterwards do not depend on what the model holds by then.
    p.model.confirm = [&p] {
        ++p.confirms;
        p.confirmed = p.model.selection();
        p.controller->rememberRegion();
        p.controller->close();
    };
    const QPoint target = rootRect("pick-red").center();
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE(round);
        present(p);
        // From alternating sides, so the pointer always arrives from elsewhere.
        xdotool({"mousemove", QString::number(target.x() + (round % 2 ? 30 : -30)), QString::number(target.y())});
        // With --sync the command returns only after the pointer has moved, so the clicks cannot
        // land on the spot it came from.
        xdotool({"mousemove", "--sync", QString::number(target.x()), QString::number(target.y())});
        // The clicks are 60 ms apart, short enough to count as one double click.
        xdotool({"click", "--repeat", "2", "--delay", "60", "1"});
        // The count must equal the round, so a double click that confirmed twice would throw off
        // this wait or the next.
        ASSERT_TRUE(pumpUntil([&] { return p.confirms == round; })) << "the double click never confirmed";
        EXPECT_FALSE(p.controller->isPresented());
        ASSERT_TRUE(p.confirmed);
        EXPECT_EQ(p.confirmed->source, CaptureSource::window(listed("pick-red")->id));
        // The next round's present looks for visible overlays and could otherwise find those still
        // closing from this one.
        ASSERT_TRUE(pumpUntil([&] { return Picker::ourVisibleWindows().empty(); }));
    }
}
