// test-resources: x11-desktop
// The control bar on the test display (two monitors, openbox), driven by a stand-in for the
// take coordinator through its actions and phases: the capsule of every phase centred 24 pixels
// above the bottom of the picker's monitor with that phase's controls, clicks that act once
// while another application keeps the keyboard, the options menu, a drag that settles clamped
// after the release and is kept for the take, and the bar beside the open picker.

#include "hud/ControlBarController.h"
#include "hud/ControlBarModel.h"
#include "hud/ControlBarOptionsMenu.h"
#include "hud/ControlBarPanel.h"
#include "hud/ControlBarPanelWindow.h"
#include "hud/ControlBarView.h"
#include "hud/DiscardControl.h"
#include "hud/ElapsedTimeView.h"
#include "hud/MicStatusView.h"
#include "hud/NoiseChip.h"
#include "hud/WarningChip.h"
#include "hud/CameraToggle.h"
#include "hud/PauseButton.h"
#include "hud/RecordButton.h"
#include "capture/PublicSpacesProvider.h"
#include "capture/SourceCatalog.h"
#include "picker/CaptureModeControl.h"
#include "picker/MoreWindowsButton.h"
#include "picker/PickerChromeWidgets.h"
#include "picker/PickerModel.h"
#include "picker/PickerOverlayWindow.h"
#include "picker/PickerWindowFactory.h"
#include "picker/SourcePickerController.h"
#include "picker/support/CatalogWaits.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/Announcer.h"
#include "platform/desktop/Beeper.h"
#include "platform/desktop/FloatingPanel.h"
#include "platform/desktop/QtRootSpace.h"
#include "platform/desktop/support/XcbTree.h"
#include "platform/x11/ActiveWindow.h"
#include "platform/x11/PointerSource.h"
#include "platform/x11/X11ShareableContent.h"
#include "session/AppSettings.h"
#include "support/MissingService.h"
#include "support/Screenshots.h"
#include "support/X11TestWindow.h"
#include "support/XcbPlatform.h"

#include <QElapsedTimer>
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <unistd.h>

using namespace norvale;
using namespace norvale::testing;
using platform::Rect;

namespace {

const QRgb kGlass = qRgb(44, 44, 48);   // the bar without a compositing manager
const QRgb kRed = qRgb(255, 59, 48);
// One past the monitor's last row, which is 1079. A capsule that ends 24 pixels above the bottom
// has its last row at 1080 - 24 - 1 = 1055.
constexpr int kMonitorBottom = 1080;

// Drives the X server's own pointer and windows from another process, so the bar gets its input
// the way a user's would arrive. The output is dropped: callers wait for the effect instead.
void xdotool(const QStringList& args) { runProgram("xdotool", args); }

// Keeps the event loop running for at least this long, because the condition looks only at the
// clock. It gives an unwanted effect time to show itself before a check that it did not happen; a
// plain sleep would freeze the bar as well.
void pumpFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    pumpUntil([&] { return timer.elapsed() >= ms; });
}

// Output that is not a number becomes 0, which is no window's id, so a failed query cannot be
// taken for the application's window.
uint32_t focusedWindow() { return runProgram("xdotool", {"getwindowfocus"}).toUInt(); }

// A window's id, title and process, for a failure's message.
std::string describe(uint32_t window) {
    const QString id = QString::number(window);
    return QStringLiteral("%1 \"%2\" of process %3")
        .arg(id, runProgram("xdotool", {"getwindowname", id}), runProgram("xdotool", {"getwindowpid", id}))
        .toStdString();
}

// Cuts the two-character prefix off the first two fields, so the sample line below gives (12, 34).
// Shorter output gives (-1, -1), which matches no target on the screen and makes clickAt move the
// pointer.
QPoint pointer() {
    // "x:12 y:34 screen:0 window:56"
    const QStringList fields = runProgram("xdotool", {"getmouselocation"}).split(' ');
    return fields.size() >= 2 ? QPoint(fields[0].mid(2).toInt(), fields[1].mid(2).toInt()) : QPoint(-1, -1);
}

// Qt's global coordinates go to xdotool unchanged as root pixels, which holds only while the
// display scale is 1.
void clickAt(const QPoint& at) {
    // "--sync" waits for a motion, and there is none when the pointer is there already.
    if (pointer() != at) xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())});
    xdotool({"click", "1"});
}

// The take coordinator's part: counts every action and writes what it would write.
struct FakeCoordinator {
    ControlBarModel& model;
    // Reading a name through operator[] creates an entry of 0. The first test ends by demanding
    // that each entry is 1, so a name that was only asked for would fail there.
    std::map<std::string, int> calls;
    // One element for each call, in order; an element without a value is the choice of no
    // microphone.
    std::vector<std::optional<QString>> microphones;

    // The lambdas keep this object's address, so the model's actions must not be called after it
    // is gone. None of them writes a phase: after a click the bar keeps its face until the test
    // sets the next phase itself. Actions not assigned here keep their default, which does
    // nothing.
    explicit FakeCoordinator(ControlBarModel& m) : model(m) {
        ControlBarActions a;
        a.record = [this] { ++calls["record"]; };
        a.stop = [this] { ++calls["stop"]; };
        a.pause = [this] { ++calls["pause"]; };
        a.resume = [this] { ++calls["resume"]; };
        a.cancel = [this] { ++calls["cancel"]; };
        a.discard = [this] { ++calls["discard"]; };
        a.toggleCamera = [this] { ++calls["toggleCamera"]; };
        a.selectMicrophone = [this](std::optional<QString> id) {
            ++calls["selectMicrophone"];
            microphones.push_back(id);
        };
        model.setActions(a);
    }
};

// The bottom of the left monitor, where the bar stands in every phase; read in root pixels.
struct Shot {
    // Rows 880 to 1079: enough for the capsule at rest, and quicker to grab again and again than
    // the whole monitor. A bar that was dragged higher needs a smaller `top`.
    static constexpr int kBottomBand = kMonitorBottom - 200;
    explicit Shot(int top = kBottomBand) : top(top), image(grabScreen(0, top, 1920, kMonitorBottom - top)) {}
    // Takes root coordinates. Root row 1034 is row 154 of an image that starts at 880; columns
    // need no shift because the grab starts at 0. The row must not lie above `top`.
    QRgb at(int x, int y) const { return image.pixel(x, y - top); }
    QRgb at(QPoint p) const { return at(p.x(), p.y()); }
    int top;
    QImage image;
};

// Where the capsule is in a shot: the glass's extent along a row through its middle and the
// lowest glass pixel below that row in a column near its left end.
struct Capsule {
    // Both ends are inclusive, so the width is right - left + 1. All three stay at -1 when the row
    // shows no glass.
    int left = -1, right = -1, bottom = -1;
};
// Takes the first and the last glass pixel of the row, so controls between them do not cut the
// capsule short, while glass-coloured pixels elsewhere on that row would widen it. The bottom is
// read 22 columns in, half the capsule's height, where the round end has reached its full depth;
// closer to the edge the curve would end too high. From row 1034 it looks at rows 1034 to 1063.
Capsule findCapsule(const Shot& shot, int rowY) {
    Capsule c;
    for (int x = 0; x < shot.image.width(); ++x) {
        if (!near(shot.at(x, rowY), kGlass, 6)) continue;
        if (c.left < 0) c.left = x;
        c.right = x;
    }
    // Without a left edge there is no column to follow downwards, so the bottom stays -1 too.
    if (c.left < 0) return c;
    // The capsule is 44 pixels high: its lower half lies within 22 rows of its middle.
    for (int y = rowY; y < std::min(kMonitorBottom, rowY + 30); ++y)
        if (near(shot.at(c.left + 22, y), kGlass, 6)) c.bottom = y;
    return c;
}

// The picker's side of the desktop: the real catalogue once it lists both monitors, the real
// pointer, and stand-ins for the beeper and the active window.
struct PickerDesktop {
    // views is constructed with the beeper, so beeper must stay declared before views.
    PickerDesktop(platform::FakeAccessibilityPrefs& prefs, platform::FakeAnnouncer& announcer)
        : prefs(prefs), announcer(announcer), views(platform::MainThreadScheduler::shared(), prefs, beeper, announcer) {}
    // The tests assert this before they build a picker on the catalogue, so both monitors are
    // known when the overlays are made.
    bool listsBothMonitors() {
        return refreshCatalogUntil(catalog, [&] { return catalog.displays().size() == 2; });
    }
    // Hands the chrome over and builds the rest from this object's members, so it has to outlive
    // the picker. Both tests declare the desktop before the picker controller, which destroys them
    // in the right order.
    PickerServices services(std::unique_ptr<PickerChromeWidgets> chrome) {
        return PickerServices{std::move(chrome), views, *pointerSource, activeWindow, beeper, announcer, prefs};
    }

    platform::FakeAccessibilityPrefs& prefs;
    platform::FakeAnnouncer& announcer;
    SourceCatalog catalog{std::make_shared<platform::X11ShareableContent>(), std::make_shared<PublicSpacesProvider>(),
                          platform::MainThreadScheduler::shared()};
    platform::FakeBeeper beeper;
    platform::FakeActiveWindow activeWindow;
    // The real source, so that the picker sees the positions xdotool moves the pointer to.
    std::unique_ptr<platform::PointerSource> pointerSource = platform::openX11PointerSource();
    PickerWindowFactory views;
};

// Holds a real controller with its real panel, and fakes only where the desktop's preferences and
// announcements would come in. A test acts by writing the models or by sending input through the X
// server, and then reads the outcome back from the widgets, the coordinator's counts and the
// pixels on the screen.
class ControlBarOnScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") NORVALE_MISSING_SERVICE() << "needs the X server of the test environment";
        if (platform::FloatingPanel::compositingManagerRunning()) GTEST_SKIP() << "the colours below are those without a compositor";
        x = platform::XcbConnection::open();
        ASSERT_TRUE(x);
        platform::X11ShareableContent content;
        // The monitors are looked up by name because the server chooses their ids. One that is not
        // there leaves an id of 0, which the asserts below catch.
        for (const DisplayInfo& d : SourceCatalog::currentDisplays(content)) {
            if (d.name == "NV-LEFT") left = d;
            if (d.name == "NV-RIGHT") right = d;
        }
        ASSERT_NE(left.id, 0u);
        ASSERT_NE(right.id, 0u);
        // A window of its own that holds the keyboard, so that a bar that takes the focus is
        // noticed. The process id keeps its title apart from that of another run, and its green is
        // far from the glass colour that the shots look for.
        app = std::make_unique<X11TestWindow>(QStringLiteral("bar-app-%1").arg(getpid()), "#20c020", 60, 60, 1800, 700);
        xdotool({"windowactivate", "--sync", QString::number(app->id())});
        // Activation and keyboard focus are two things, so the focus is awaited separately. Each
        // later focus check compares with this window and would mean nothing if it had never had
        // the keyboard.
        ASSERT_TRUE(pumpUntil([&] { return focusedWindow() == app->id(); }));
        controller = std::make_unique<ControlBarController>(ControlBarController::Dependencies{
            .model = model,
            .picker = picker,
            .settings = settings,
            .scheduler = platform::MainThreadScheduler::shared(),
            .prefs = prefs,
            .announcer = announcer,
        });
    }
    // The bar goes while the models, the application window and the X connection it was used with
    // still exist.
    void TearDown() override { controller.reset(); }

    ControlBarView& view() { return *controller->view(); }

    // Clicks the middle of one of the bar's controls once the bar has stopped changing: the
    // face laid out, the panel sized for it and standing still, the control in the same place
    // for a while (a click aimed before a relayout lands beside the control).
    void click(QWidget* control) {
        // Starts as an empty rectangle, so the first look at a visible control differs from it and
        // starts the timer anew.
        QRect last;
        QElapsedTimer still;
        still.start();
        const bool settled = pumpUntil([&] {
            const QRect now(control->mapToGlobal(QPoint(0, 0)), control->size());
            // Four separate causes of movement: a control not shown yet, a panel not yet resized
            // to its content, a running glide and a window the server has not mapped. Any of them
            // restarts the 150 ms, as does a changed rectangle.
            const bool quiet = control->isVisible() && controller->panelContentSize() == controller->contentSize() &&
                               !controller->glide().isRunning() && isViewable(*x, panel().winId());
            if (!quiet || now != last) {
                last = now;
                still.restart();
                return false;
            }
            return still.elapsed() >= 150;
        }, std::chrono::seconds(20));
        // A fatal failure leaves only this helper and the calling test goes on. Its next wait for
        // the click's effect then fails too.
        ASSERT_TRUE(settled) << "the bar never stood still";
        clickAt(last.center());
    }
    // Presses on the capsule's padding at `grab`, pulls the panel by `by` in ten steps, waits
    // until the panel has followed and lets go.
    void drag(QPoint grab, QPoint by) {
        xdotool({"mousemove", "--sync", QString::number(grab.x()), QString::number(grab.y())});
        // Read before the button goes down, as the place that the whole offset is measured from.
        const QPoint start = panel().pos();
        xdotool({"mousedown", "1"});
        for (int step = 1; step <= 10; ++step) {
            // Each step is worked out from the grab point, so rounding does not add up. For (300,
            // 40) the first step is (30, 4) and the tenth is exactly the full offset.
            const QPoint at = grab + by * step / 10;
            xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())});
        }
        // The panel must match the pointer exactly, even where that takes it past the monitor's
        // edge: clamping belongs to the release.
        ASSERT_TRUE(pumpUntil([&] { return panel().pos() == start + by; })) << "the panel follows the pointer";
        // Holds the button with the pointer at rest, so that a glide which starts too early has
        // time to show.
        pumpFor(300);
        EXPECT_EQ(panel().pos(), start + by) << "nothing moves the bar while the button is down";
        xdotool({"mouseup", "1"});
    }
    // The bar's content on screen, in root pixels.
    QRect capsuleOnScreen() { return QRect(view().mapToGlobal(QPoint(0, 0)), view().size()); }

    // The cast is unchecked and relies on the controller's window being a ControlBarPanelWindow.
    ControlBarPanel& panel() { return static_cast<ControlBarPanelWindow&>(controller->window()).panel(); }

    // The panel has its content's size and the screen shows the capsule with `ready` true.
    Shot settledShot(const std::function<bool(const Shot&)>& ready, int top = Shot::kBottomBand) {
        // Asks the cheap questions about the window first and grabs the screen only when they are
        // all met. `ready` then judges that one picture, and the same picture is returned, so a
        // caller's checks do not race with the bar. With each reason to go on waiting, the text
        // for the failure message is replaced.
        Shot shot(top);
        std::string waiting;
        const bool ok = pumpUntil([&] {
            // The comma stores the reason and then yields false, so each of these lines both
            // explains and continues the wait.
            if (!isViewable(*x, panel().winId())) return waiting = "the panel to be mapped", false;
            if (controller->panelContentSize() != controller->contentSize()) return waiting = "the panel to fit its content", false;
            if (controller->glide().isRunning()) return waiting = "the glide to end", false;
            shot = Shot(top);
            // Looks at the row where the capsule rests, 1080 - 24 - 22 = 1034, and only for the
            // message. After a drag this row may show no capsule although `ready` is satisfied.
            const Capsule c = findCapsule(shot, kMonitorBottom - 24 - 22);
            waiting = "the screen: capsule " + std::to_string(c.left) + ".." + std::to_string(c.right) + " bottom " +
                      std::to_string(c.bottom) + ", content " + std::to_string(controller->contentSize().width) + " wide";
            return ready(shot);
        });
        // A fatal assert cannot be used in a function that returns a value, so after a timeout the
        // caller still gets the last shot and its own checks run on it.
        EXPECT_TRUE(ok) << "the bar never settled; waiting for " << waiting;
        return shot;
    }

    // The order of the members matters: settings is built on defaults and the coordinator on the
    // model. The controller, made last in SetUp from most of the others, is declared last as well.
    platform::UserDefaults defaults;
    AppSettings settings{defaults};
    ControlBarModel model;
    PickerModel picker{PickerModel::Mode::display};
    platform::FakeAccessibilityPrefs prefs;
    platform::FakeAnnouncer announcer;
    FakeCoordinator coordinator{model};
    std::unique_ptr<platform::XcbConnection> x;
    DisplayInfo left, right;
    std::unique_ptr<X11TestWindow> app;
    std::unique_ptr<ControlBarController> controller;
};

}  // namespace

// Walks one bar through a whole take. In each phase it first checks the picture and then clicks
// that phase's controls, and the test writes the next phase itself because the coordinator only
// counts. The application must still have the keyboard at the end.
TEST_F(ControlBarOnScreenTest, EveryPhaseSitsCentredAboveTheMonitorBottomWithItsControlsAndClicksActOnce) {
    CaptureSelection chosen;
    chosen.source = CaptureSource::display(left.id);
    chosen.displayID = left.id;
    chosen.screenRect = left.frame;
    picker.setSelection(chosen);
    controller->show(left.id);

    const int middleRow = kMonitorBottom - 24 - 22;
    auto checkCapsule = [&](const char* phase, const std::function<bool(const Shot&)>& controls) {
        SCOPED_TRACE(phase);
        // Place and width are part of the wait, so a bar that is still being laid out is looked at
        // again and does not fail. As both edges are inclusive the centre needs the + 1: a capsule
        // from 760 to 1159 gives (760 + 1159 + 1) / 2 = 960.
        const Shot shot = settledShot([&](const Shot& s) {
            const Capsule c = findCapsule(s, middleRow);
            return c.left >= 0 && controls(s) && std::abs((c.left + c.right + 1) / 2.0 - 960) <= 1.5 &&
                   std::abs(c.right - c.left + 1 - controller->contentSize().width) <= 2;
        });
        const Capsule c = findCapsule(shot, middleRow);
        EXPECT_NEAR((c.left + c.right + 1) / 2.0, 960, 1.5) << "centred on the left monitor";
        EXPECT_EQ(c.bottom, kMonitorBottom - 24 - 1) << "its bottom 24 pixels above the monitor's";
        // Row 1058 is three rows below the capsule's last one, 1055.
        EXPECT_FALSE(near(shot.at(960, kMonitorBottom - 24 + 2), kGlass, 6)) << "nothing below the capsule";
        // The message is built only on failure, and it asks for the focus again, so it may name a
        // later window than the one compared.
        EXPECT_EQ(focusedWindow(), app->id()) << describe(focusedWindow());
    };
    // Returns a test for one point of a control. Visibility is asked first because a hidden widget
    // still maps to some place, where another control may be drawn.
    auto redAt = [](QWidget* w, QPoint local) {
        return [w, local](const Shot& s) { return w->isVisible() && near(s.at(w->mapToGlobal(local)), kRed, 30); };
    };
    // A visible label with white letters drawn on the glass.
    auto showsText = [](QWidget* label) {
        // A single nearly white pixel in the label's rectangle is enough. The rectangle has to lie
        // within the rows of the shot, which it does while the bar is at rest.
        return [label](const Shot& s) {
            if (!label->isVisible()) return false;
            const QRect r(label->mapToGlobal(QPoint(0, 0)), label->size());
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    if (near(s.at(x, y), qRgb(255, 255, 255), 40)) return true;
            return false;
        };
    };

    checkCapsule("picking", redAt(view().recordButton(), QPoint(4, 14)));
    EXPECT_EQ(panel().level(), platform::WindowLevel::abovePickerOverlay);
    click(view().recordButton());
    ASSERT_TRUE(pumpUntil([&] { return coordinator.calls["record"] == 1; }));

    model.setPhase(ControlBarPhase::countdown(3));
    checkCapsule("countdown", showsText(view().countdownLabel()));
    EXPECT_EQ(view().countdownLabel()->text(), "Starting in 3…");
    // The level follows the phase: abovePickerOverlay while picking, controlBar once the countdown
    // has begun.
    EXPECT_EQ(panel().level(), platform::WindowLevel::controlBar);

    model.setPhase(ControlBarPhase::recording());
    model.setClock(RecordingClock(platform::MediaTime::fromNanoseconds(platform::hostTimeNs())));
    checkCapsule("recording", redAt(view().stopButton(), QPoint(3, 14)));
    // Remembered as a root position while the stop button is on screen. In the last phase the same
    // spot must no longer be red.
    const QPoint stopDisc = view().stopButton()->mapToGlobal(QPoint(3, 14));
    click(view().pauseButton());
    ASSERT_TRUE(pumpUntil([&] { return coordinator.calls["pause"] == 1; }));

    // Works on a copy and writes it back, because the model notices a pause only through setClock.
    // The phase stays recording; the open pause alone turns the pause button into one that
    // resumes.
    RecordingClock paused = *model.clock();
    paused.beginPause(platform::MediaTime::fromNanoseconds(platform::hostTimeNs()));
    model.setClock(paused);
    checkCapsule("paused", redAt(view().stopButton(), QPoint(3, 14)));
    click(view().pauseButton());
    ASSERT_TRUE(pumpUntil([&] { return coordinator.calls["resume"] == 1; }));
    // The second click on the same button went to resume and did not pause again.
    EXPECT_EQ(coordinator.calls["pause"], 1);
    click(view().stopButton());
    ASSERT_TRUE(pumpUntil([&] { return coordinator.calls["stop"] == 1; }));

    DiscardControl& discard = *view().discardControl();
    click(discard.trashButton());
    // The trash button only asks. The click on the checkmark has to wait until the confirming
    // controls have replaced it.
    ASSERT_TRUE(pumpUntil([&] { return discard.isConfirming() && discard.confirmButton()->isVisible(); }));
    click(discard.confirmButton());
    ASSERT_TRUE(pumpUntil([&] { return coordinator.calls["discard"] == 1; }));
    // The coordinator leaves the phase alone, so the checkmark is still there for a second click.
    // The 300 ms give a second discard time to arrive before the count is read.
    click(discard.confirmButton());
    pumpFor(300);
    EXPECT_EQ(coordinator.calls["discard"], 1) << "the checkmark acts once";
    click(discard.keepButton());
    ASSERT_TRUE(pumpUntil([&] { return !discard.isConfirming(); }));

    // "None" in the options menu.
    AudioInputDevice mic;
    mic.id = "mic-a";
    mic.name = "Desk Mic";
    model.setMicrophones({mic});
    // The button opens its menu in a loop of its own until the menu closes: "None" is clicked
    // from a timer of that loop once the menu is on screen.
    QMenu* menu = view().optionsButton()->optionsMenuWidget();
    QTimer inMenu;
    inMenu.setInterval(20);
    bool clickedNone = false;
    QObject::connect(&inMenu, &QTimer::timeout, [&] {
        // The timer goes on firing every 20 ms, so a tick that comes too early simply leaves the
        // work to the next one.
        if (clickedNone || !menu->isVisible() || !isViewable(*x, menu->winId())) return;
        QAction* none = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == "None") none = a;
        if (!none) return;
        // Set before the click, so that no later tick can click a second time.
        clickedNone = true;
        clickAt(menu->mapToGlobal(menu->actionGeometry(none).center()));
    });
    inMenu.start();
    click(view().optionsButton());
    // The press is handled inside this wait. It does not get beyond the menu's own loop until the
    // timer's click on "None" has closed the menu.
    ASSERT_TRUE(pumpUntil([&] { return coordinator.calls["selectMicrophone"] == 1; }));
    inMenu.stop();
    EXPECT_EQ(coordinator.microphones, (std::vector<std::optional<QString>>{std::nullopt}));
    ASSERT_TRUE(pumpUntil([&] { return !menu->isVisible(); }));
    // Time for a change of focus that follows the menu's closing to take effect before the
    // keyboard is checked.
    pumpFor(200);
    EXPECT_EQ(focusedWindow(), app->id()) << "the application kept the keyboard through every click; " << describe(focusedWindow());

    model.setPhase(ControlBarPhase::finalising());
    checkCapsule("finalising", [&](const Shot& s) { return showsText(view().savingLabel())(s) && !near(s.at(stopDisc), kRed, 30); });
    // Covers each action that was called or asked for anywhere above, so a late second call of any
    // of them fails here.
    for (const auto& [action, count] : coordinator.calls) EXPECT_EQ(count, 1) << action;
}

TEST_F(ControlBarOnScreenTest, ADraggedBarSettlesClampedAfterTheReleaseAndKeepsItsPlaceForTheTake) {
    controller->show(left.id);
    model.setPhase(ControlBarPhase::recording());
    CaptureSelection whole;
    whole.source = CaptureSource::display(left.id);
    whole.displayID = left.id;
    whole.screenRect = left.frame;
    controller->placeForRecording(whole);
    const int middleRow = kMonitorBottom - 24 - 22;
    Capsule before;
    // `before` is written on each look, so after the wait it holds the capsule of the look that
    // passed.
    settledShot([&](const Shot& s) {
        before = findCapsule(s, middleRow);
        return before.left >= 0 && before.bottom == kMonitorBottom - 25;
    });

    // Grab the capsule's padding (its background) and pull it right and partly off the bottom.
    ASSERT_NO_FATAL_FAILURE(drag(QPoint(before.left + 4, middleRow), QPoint(300, 40)));
    // Settled: the bottom edge clamped onto the monitor's, 300 pixels to the right.
    settledShot([&](const Shot& s) {
        // Pulled down by 40, the last row would be 1055 + 40 = 1095, beyond the monitor. Clamping
        // puts it at 1079, so the capsule covers rows 1036 to 1079 and its middle is row 1058, not
        // the earlier 1034. Sideways the whole 300 pixels remain.
        const Capsule c = findCapsule(s, kMonitorBottom - 22);
        return c.left >= 0 && c.bottom == kMonitorBottom - 1 && std::abs(c.left - (before.left + 300)) <= 1;
    });
    ASSERT_TRUE(controller->take());
    EXPECT_TRUE(controller->take()->draggedHome.has_value());
    const QRect settled = panel().geometry();

    // A bubble elsewhere and a new area leave the dragged home in place.
    controller->setBubbleFrame(Rect(100, 600, 200, 200));
    controller->update(left.frame);
    pumpFor(600);
    EXPECT_EQ(panel().geometry(), settled);
    EXPECT_EQ(focusedWindow(), app->id()) << describe(focusedWindow()) << "; our pid " << getpid();
}

// Uses the real picker, so the bar, the overlays and the picker's button take part in one stacking
// order and share one PickerModel. That model carries the bar's frame to the picker and the mode
// from the bar's control back to it.
TEST_F(ControlBarOnScreenTest, WithThePickerOpenTheBarStandsAboveTheOverlaysBesideTheMoreWindowsButtonAndSwitchesTheMode) {
    PickerDesktop desktop(prefs, announcer);
    ASSERT_TRUE(desktop.listsBothMonitors());
    auto madeChrome = std::make_unique<PickerChromeWidgets>(picker, platform::MainThreadScheduler::shared(), prefs);
    // Ownership moves into the picker's services below. The reference serves to look at the button
    // and is good only while the picker controller lives.
    PickerChromeWidgets& chrome = *madeChrome;
    // The more-windows button belongs to window mode, so the mode is set before the picker opens.
    picker.setMode(PickerModel::Mode::window);
    SourcePickerController picking(picker, desktop.catalog, settings, desktop.services(std::move(madeChrome)));
    xdotool({"mousemove", "900", "400"});
    picking.present();
    auto overlayOn = [&](uint32_t displayID) -> QWidget* {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* o = qobject_cast<PickerOverlayWindow*>(w);
            if (o && o->isVisible() && o->displayID() == displayID) return o;
        }
        return nullptr;
    };
    // Both overlays must exist and be mapped before their ids are read: overlayOn returns null
    // until then and the next line dereferences it.
    ASSERT_TRUE(pumpUntil([&] {
        return overlayOn(left.id) && overlayOn(right.id) && isViewable(*x, overlayOn(left.id)->winId()) &&
               isViewable(*x, overlayOn(right.id)->winId());
    }));
    const uint32_t leftOverlay = overlayOn(left.id)->winId(), rightOverlay = overlayOn(right.id)->winId();
    ASSERT_EQ(picking.anchorDisplayID(), left.id);
    controller->show(picking.anchorDisplayID());

    const int middleRow = kMonitorBottom - 24 - 22;
    // The bar's content is where the picker is told it is, and the more-windows button stands
    // centred 20 points above it.
    auto checkBeside = [&](const char* when) {
        SCOPED_TRACE(when);
        // The row is taken from the widget's present place and the shot covers the whole monitor,
        // since after the drag the bar stands above the default band. The wait ends only when the
        // picture, the frame in the picker's model and the button agree, as they do not change at
        // the same moment.
        const Shot shot = settledShot([&](const Shot& s) {
            const Capsule c = findCapsule(s, capsuleOnScreen().center().y());
            MoreWindowsButton* more = chrome.moreWindowsButton();
            return c.left == capsuleOnScreen().left() && c.right == capsuleOnScreen().right() && picker.controlBarFrame() &&
                   platform::toQtGlobal(*picker.controlBarFrame()).toRect() == capsuleOnScreen() && more && more->isVisible() &&
                   QRect(more->mapToGlobal(QPoint(0, 0)), more->size()).bottom() < capsuleOnScreen().top();
        }, 0);
        const QRect bar = capsuleOnScreen();
        const Capsule c = findCapsule(shot, bar.center().y());
        // Left, right and bottom come from the pixels and only the top from the widget, so a
        // capsule partly covered by an overlay would not match.
        EXPECT_EQ(QRect(QPoint(c.left, bar.top()), QPoint(c.right, c.bottom)), bar) << "the capsule is drawn above the overlay";
        ASSERT_TRUE(picker.controlBarFrame());
        EXPECT_EQ(platform::toQtGlobal(*picker.controlBarFrame()).toRect(), bar);
        // The root's children are listed from the bottom of the stack upwards, so a larger index
        // is nearer to the viewer.
        const std::vector<uint32_t> stack = rootChildren(*x);
        EXPECT_GT(stackIndex(stack, panel().winId()), stackIndex(stack, leftOverlay));
        EXPECT_GT(stackIndex(stack, panel().winId()), stackIndex(stack, rightOverlay));
        MoreWindowsButton* more = chrome.moreWindowsButton();
        ASSERT_TRUE(more && more->isVisible());
        const QRect button(more->mapToGlobal(QPoint(0, 0)), more->size());
        EXPECT_LE(std::abs(button.center().x() - bar.center().x()), 1) << "centred on the bar";
        // QRect's bottom is the last row inside, hence the + 1. With the bar's top at 1012 the
        // button ends at row 991, and 1012 - 992 = 20 free rows lie between.
        EXPECT_EQ(bar.top() - (button.bottom() + 1), 20) << "above the bar with the placement's spacing";
        EXPECT_EQ(focusedWindow(), leftOverlay) << "the picker keeps the keyboard";
    };
    checkBeside("shown");
    EXPECT_EQ(panel().level(), platform::WindowLevel::abovePickerOverlay);
    EXPECT_NEAR((capsuleOnScreen().left() + capsuleOnScreen().right() + 1) / 2.0, 960, 1) << "centred on the picker's monitor";
    EXPECT_EQ(capsuleOnScreen().bottom(), kMonitorBottom - 24 - 1);

    // A drag moves the bar while picking; the picker hears of its new place and the button follows.
    const QRect before = capsuleOnScreen();
    ASSERT_NO_FATAL_FAILURE(drag(QPoint(before.left() + 4, middleRow), QPoint(-200, -300)));
    // The place is final only when the controller has finished with the press, which is some time
    // after xdotool has let go.
    ASSERT_TRUE(pumpUntil([&] { return !controller->isTrackingPress(); }));
    // The new place lies wholly on the monitor, with its last row at 1055 - 300 = 755, so nothing
    // is clamped and the offset is exact.
    EXPECT_EQ(capsuleOnScreen(), before.translated(-200, -300));
    checkBeside("dragged");

    // A click on "Region" in the bar switches the picker; window mode's button goes.
    click(view().modeControl()->button(PickerModel::Mode::region));
    // The click changes the mode in the shared model, and the picker's own state has to follow it.
    ASSERT_TRUE(pumpUntil([&] { return picking.state().mode == PickerModel::Mode::region; }));
    EXPECT_EQ(picker.mode(), PickerModel::Mode::region);
    EXPECT_TRUE(pumpUntil([&] { return !chrome.moreWindowsButton()->isVisible(); }));
    EXPECT_EQ(focusedWindow(), leftOverlay) << "the click left the keyboard with the picker";
    picking.close();
}

// Puts every face of the bar on screen in turn. `look` waits for a still picture and keeps a
// screenshot, and then the helpers measure single rectangles: symbols must leave enough marked
// pixels, and texts must reach the contrast against what is really drawn behind them.
TEST_F(ControlBarOnScreenTest, EverySymbolOnTheBarIsDrawnAndEveryTextReadsAtFourAndAHalfToOne) {
    CaptureSelection chosen;
    chosen.source = CaptureSource::display(left.id);
    chosen.displayID = left.id;
    chosen.screenRect = left.frame;
    picker.setSelection(chosen);
    controller->show(left.id);
    const int middleRow = kMonitorBottom - 24 - 22;

    // The whole bar, chips included, once it stands still with `ready` true.
    // The screen follows the widgets a little later: the shot is taken once it has stopped
    // changing for a few looks.
    auto look = [&](const QString& name, const std::function<bool()>& ready, bool animated = false) {
        // Three looks in a row must equal the one before, and any difference starts the count
        // again. With `animated` the pictures are not compared, because a face that keeps moving
        // would never count as still.
        Shot shot;
        int unchanged = 0;
        const bool steady = pumpUntil([&] {
            Shot now = settledShot([&](const Shot& s) {
                const Capsule c = findCapsule(s, middleRow);
                return c.left >= 0 && std::abs(c.right - c.left + 1 - controller->contentSize().width) <= 2 && ready();
            });
            unchanged = now.image == shot.image || animated ? unchanged + 1 : 0;
            shot = now;
            // Leaves the server time to draw between two looks. The bar's own events are handled
            // again in the next settledShot.
            if (unchanged < 3) QThread::msleep(40);
            return unchanged >= 3;
        });
        EXPECT_TRUE(steady) << name.toStdString() << ": the bar never stopped changing";
        // Keeps 8 pixels around the bar. The copy needs image rows, so the shot's top is taken off
        // the root rows.
        const QRect around = capsuleOnScreen().adjusted(-8, -8, 8, 8);
        keepScreenshot(shot.image.copy(around.translated(0, -shot.top)), QStringLiteral("bar-") + name);
        return shot;
    };
    // What the screen shows now in a widget's rectangle (the shot only marks the moment the
    // bar stood still; a slot is read afresh, so a check can wait for what it checks).
    auto slotOf = [&](const Shot&, QWidget* w, QRect local) {
        const QRect r(w->mapToGlobal(local.topLeft()), local.size());
        return grabScreen(r.x(), r.y(), r.width(), r.height());
    };
    // A tool button's icon, centred in it.
    auto iconOf = [&](const Shot& shot, QAbstractButton* b) {
        QRect icon(QPoint(0, 0), b->iconSize());
        icon.moveCenter(b->rect().center());
        return slotOf(shot, b, icon);
    };
    auto expectDrawn = [](const std::function<QImage()>& read, const std::string& what) {
        // Outlives the wait so that the failure message can describe the last picture read.
        // Reading afresh on each try lets a symbol that is painted late still pass.
        QImage slot;
        const bool drawn = pumpUntil([&] { return looksDrawn(slot = read()); }, std::chrono::seconds(10));
        EXPECT_TRUE(drawn) << what << ": " << markedPixels(slot) << " of " << slot.width() * slot.height() << " pixels marked";
    };
    auto expectReads = [&](const Shot& shot, QWidget* label, const std::string& what) {
        double ratio = 0;
        // Keeps the ratio of the last try, so on a timeout the check below reports what was really
        // seen.
        pumpUntil([&] { return (ratio = textContrast(slotOf(shot, label, label->rect()))) >= 4.5; }, std::chrono::seconds(10));
        EXPECT_GE(ratio, 4.5) << what;
        std::printf("contrast %-28s %5.2f:1\n", what.c_str(), ratio);
    };

    // Picking, in each mode: every segment's symbol, and the selected segment's text on its plate.
    CaptureModeControl& modes = *view().modeControl();
    for (PickerModel::Mode mode : {PickerModel::Mode::display, PickerModel::Mode::window, PickerModel::Mode::region,
                                   PickerModel::Mode::space}) {
        SCOPED_TRACE(CaptureModeControl::label(mode).toStdString());
        picker.setMode(mode);
        const Shot shot = look(QStringLiteral("picking-") + CaptureModeControl::label(mode).toLower(),
                               [&] { return modes.button(mode)->isChecked(); });
        for (PickerModel::Mode each : {PickerModel::Mode::display, PickerModel::Mode::window, PickerModel::Mode::region,
                                       PickerModel::Mode::space}) {
            QAbstractButton* b = modes.button(each);
            const QRect icon(8, (b->height() - 20) / 2, 20, 20);
            expectDrawn([&] { return slotOf(shot, b, icon); }, CaptureModeControl::label(each).toStdString() + " segment's symbol");
        }
        QAbstractButton* selected = modes.button(mode);
        // The text starts after 8 pixels of padding, a 20 pixel symbol and a gap of 2, and ends 8
        // before the right edge. A segment 100 wide leaves 62 for the text; the 38 used for the
        // unselected segment is the same sum.
        const QImage text = slotOf(shot, selected, QRect(8 + 20 + 2, 4, selected->width() - 8 - 20 - 2 - 8, selected->height() - 8));
        // Both colours are read from the same cutout, so the text is measured against its plate,
        // and the plate can then be compared with the glass.
        const auto [ink, plate] = textAndBackground(text);
        EXPECT_GE(contrastRatio(ink, plate), 4.5) << "the selected segment's text on its plate";
        EXPECT_GE(contrastRatio(plate, kGlass), 3.0) << "the plate stands out from the glass";
        std::printf("contrast selected %-19s %5.2f:1 (text %06x on %06x)\n", CaptureModeControl::label(mode).toUtf8().constData(),
                    contrastRatio(ink, plate), ink & 0xffffff, plate & 0xffffff);
        // Always a segment that is not selected: the window one in display mode, the display one
        // in the others.
        QAbstractButton* other = modes.button(mode == PickerModel::Mode::display ? PickerModel::Mode::window : PickerModel::Mode::display);
        EXPECT_GE(textContrast(slotOf(shot, other, QRect(8 + 20 + 2, 4, other->width() - 38, other->height() - 8))), 4.5)
            << "an unselected segment's text on the glass";
        expectDrawn([&] { return iconOf(shot, view().closeButton()); }, "close");
        expectDrawn([&] { return iconOf(shot, view().cameraToggle()); }, "camera toggle");
        expectDrawn([&] { return iconOf(shot, view().optionsButton()); }, "options");
    }

    // The microphone slot: off, then each state of the noise chip.
    {
        // No levels source has been set yet, which is what puts the slot into its off state.
        const Shot shot = look(QStringLiteral("microphone-off"), [&] { return view().micStatus()->offSymbol()->isVisible(); });
        expectDrawn([&] { return slotOf(shot, view().micStatus()->offSymbol(), view().micStatus()->offSymbol()->rect()); }, "microphone off");
        expectReads(shot, view().micStatus()->offLabel(), "Microphone off");
    }
    model.setCameraVisible(true);
    {
        const Shot shot = look(QStringLiteral("camera-on"), [&] { return view().cameraToggle()->isVisible(); });
        expectDrawn([&] { return iconOf(shot, view().cameraToggle()); }, "camera on");
    }
    // The values never change, so the level display gives `look` no reason to see a different
    // picture each time.
    struct Levels final : LevelsSource {
        AudioLevels currentLevels() override {
            AudioLevels l;
            l.peak = l.peakHold = l.rawPeak = -20;
            return l;
        }
    };
    model.setLevels(std::make_shared<Levels>());
    const std::pair<NoiseIndicator, const char*> noises[] = {
        {NoiseIndicator::removing(), "removing"},
        {NoiseIndicator::removing(NoiseGroup::typing), "removing-typing"},
        {NoiseIndicator::removing(NoiseGroup::traffic), "removing-traffic"},
        {NoiseIndicator::overwhelmed(), "overwhelmed"},
        {NoiseIndicator::tooQuiet(), "too-quiet"},
        {NoiseIndicator::clean(), "clean"},
    };
    for (const auto& [noise, name] : noises) {
        SCOPED_TRACE(name);
        model.setNoise(noise);
        NoiseChip* chip = view().micStatus()->chip();
        // The chip is visible from the first state on, so visibility alone would accept the
        // previous one. Its accessible name shows that it has taken over the new state.
        const Shot shot = look(QStringLiteral("chip-") + QString::fromLatin1(name),
                               [&] { return chip->isVisible() && chip->accessibleName() == message(NoiseChipState::from(noise)); });
        // The clean state is drawn smaller, with a dot of 7 and padding of 2 instead of 14 and 8.
        // With the gap of 5 its text starts at 2 + 7 + 5 = 14, and that of the others at 8 + 14 +
        // 5 = 27.
        const bool clean = noise == NoiseIndicator::clean();
        const int side = clean ? 7 : 14;
        const int padding = clean ? 2 : 8;
        if (clean) {
            EXPECT_TRUE(pumpUntil([&] {
                const QImage icon = slotOf(shot, chip, QRect(padding, (chip->height() - side) / 2, side, side));
                // A plain dot is judged by the colour at its centre, pixel (3, 3) of the 7 by 7
                // cutout.
                return near(icon.pixel(side / 2, side / 2), qRgb(52, 199, 89), 40);
            })) << "the green dot";
        } else {
            expectDrawn([&] { return slotOf(shot, chip, QRect(padding, (chip->height() - side) / 2, side, side)); }, std::string("chip symbol ") + name);
        }
        const int textLeft = padding + side + 5;
        const QImage text = slotOf(shot, chip, QRect(textLeft, 4, chip->width() - textLeft - padding, chip->height() - 8));
        EXPECT_GE(textContrast(text), 4.5) << "the chip's text";
        std::printf("contrast chip %-23s %5.2f:1\n", name, textContrast(text));
    }

    // Countdown, recording with warnings, paused, saving.
    model.setPhase(ControlBarPhase::countdown(3));
    {
        const Shot shot = look(QStringLiteral("countdown"), [&] { return view().countdownLabel()->isVisible(); });
        expectReads(shot, view().countdownLabel(), "Starting in 3…");
    }
    model.setPhase(ControlBarPhase::recording());
    model.setClock(RecordingClock(platform::MediaTime::fromNanoseconds(platform::hostTimeNs())));
    // Nine warnings in three groups of three, so each one's symbol is seen with only three chips
    // on the bar at a time.
    const std::vector<std::vector<RecorderWarning>> warningSets = {
        {RecorderWarning::bluetoothMicrophone("Pods"), RecorderWarning::microphoneDisconnected(), RecorderWarning::cameraNotRecording()},
        {RecorderWarning::audioNotRecording(), RecorderWarning::lowDiskSpace(), RecorderWarning::leftSpace()},
        {RecorderWarning::streamInterrupted(), RecorderWarning::voiceIsolationUnavailable(), RecorderWarning::microphoneSwitched("Desk")},
    };
    int set = 0;
    for (const auto& warnings : warningSets) {
        model.setWarnings(warnings);
        const Shot shot = look(QStringLiteral("recording-warnings-%1").arg(++set), [&] {
            // The chips of the group before may still be visible, so the last chip must also carry
            // the last warning of this group.
            return view().stopButton()->isVisible() && view().chips()[warnings.size() - 1]->isVisible() &&
                   view().chips()[warnings.size() - 1]->warning() == warnings.back();
        });
        for (WarningChip* chip : view().chips()) {
            // The view can hold more chips than there are warnings; a hidden one has nothing on
            // screen to measure.
            if (!chip->isVisible()) continue;
            expectDrawn([&] { return slotOf(shot, chip, QRect(WarningChip::kPadding, (chip->height() - 16) / 2, 16, 16)); },
                        "warning " + chip->warning().message().toStdString());
        }
        expectDrawn([&] { return iconOf(shot, view().pauseButton()); }, "pause");
        expectDrawn([&] { return iconOf(shot, view().discardControl()->trashButton()); }, "trash");
        expectReads(shot, view().elapsedView(), "elapsed time");
    }
    model.setWarnings({});
    RecordingClock paused = *model.clock();
    paused.beginPause(platform::MediaTime::fromNanoseconds(platform::hostTimeNs()));
    model.setClock(paused);
    {
        const Shot shot = look(QStringLiteral("paused"), [&] { return view().pauseButton()->isVisible() && !model.clock()->pauses.empty(); });
        expectDrawn([&] { return iconOf(shot, view().pauseButton()); }, "resume");
    }
    DiscardControl& discard = *view().discardControl();
    click(discard.trashButton());
    {
        const Shot shot = look(QStringLiteral("discard-confirm"), [&] { return discard.confirmButton()->isVisible(); });
        expectDrawn([&] { return iconOf(shot, discard.confirmButton()); }, "confirm discard");
        expectDrawn([&] { return iconOf(shot, discard.keepButton()); }, "keep");
    }
    // Leaves through "keep", so the confirmation is closed before the phase changes and the saving
    // face starts from the ordinary bar.
    click(discard.keepButton());
    ASSERT_TRUE(pumpUntil([&] { return !discard.isConfirming(); }));
    model.setPhase(ControlBarPhase::finalising());
    {
        // The last argument marks this face as animated, so looks are counted without being
        // compared.
        const Shot shot = look(QStringLiteral("saving"), [&] { return view().savingLabel()->isVisible(); }, true);
        expectReads(shot, view().savingLabel(), "Saving…");
    }
}

// The picker anchors on the monitor with the pointer and the bar opens there, also when it is
// shown with no display at all; never on the primary monitor by default.
TEST_F(ControlBarOnScreenTest, ThePickersAnchorAndTheBarFollowTheMonitorWithThePointer) {
    PickerDesktop desktop(prefs, announcer);
    ASSERT_TRUE(desktop.listsBothMonitors());
    SourcePickerController picking(
        picker, desktop.catalog, settings,
        desktop.services(std::make_unique<PickerChromeWidgets>(picker, platform::MainThreadScheduler::shared(), prefs)));
    xdotool({"mousemove", "--sync", "2620", "400"});
    // The picker takes its anchor from the pointer when it opens, so the pointer has to be on the
    // right monitor first; 2620 is 700 pixels into it.
    ASSERT_EQ(pointer(), QPoint(2620, 400));
    picking.present();
    EXPECT_EQ(picking.anchorDisplayID(), right.id);
    controller->show(picking.anchorDisplayID());
    const QRect rightMonitor(1920, 0, 1920, 1080);
    EXPECT_TRUE(pumpUntil([&] {
        return isViewable(*x, panel().winId()) && rightMonitor.contains(capsuleOnScreen());
    })) << "the bar opened at " << capsuleOnScreen().x() << "," << capsuleOnScreen().y();
    picking.close();
    controller->hide();
    // The bar must really be gone before it is shown again, or the wait below could be met by the
    // window left from the first time.
    ASSERT_TRUE(pumpUntil([&] { return !panel().isVisible(); }));

    // The pointer has not moved since, so without a display the bar has to find the right monitor
    // through it.
    controller->show(std::nullopt);
    EXPECT_TRUE(pumpUntil([&] { return panel().isVisible() && rightMonitor.contains(capsuleOnScreen()); }))
        << "the bar opened at " << capsuleOnScreen().x() << "," << capsuleOnScreen().y();
    controller->hide();
}
