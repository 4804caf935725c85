// test-resources: x11-desktop
// The control bar panel, the countdown and the recording outline as real windows on the test
// display with its window manager: stacked by level above an application that keeps the
// keyboard and under other programs' menus and lock screens, clicks that act at once or pass
// through, Escape held only while counting down, and what each draws checked in screenshots.

#include "audio/LevelMeter.h"
#include "hud/ControlBarPanel.h"
#include "hud/CountdownController.h"
#include "hud/CountdownPanel.h"
#include "hud/MicMeterView.h"
#include "hud/MicStatusView.h"
#include "hud/RecordButton.h"
#include "hud/RecordingOutlineController.h"
#include "hud/RecordingOutlinePanel.h"
#include "platform/core/HostClock.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/Announcer.h"
#include "platform/desktop/QtFrameTicker.h"
#include "platform/desktop/QtRootSpace.h"
#include "platform/desktop/QtX11.h"
#include "platform/desktop/WindowLevels.h"
#include "platform/desktop/support/XcbTree.h"
#include "support/MissingService.h"
#include "support/X11TestWindow.h"
#include "support/XcbPlatform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <unistd.h>

using namespace norvale;
using namespace norvale::testing;
using platform::Rect;

namespace {

const QRgb kDesktopGreen = qRgb(0x20, 0xc0, 0x20);

// Input comes from a separate program through the X server, so grabs, stacking and input regions
// apply to it as they do to a user's.
void xdotool(const QStringList& args) { runProgram("xdotool", args); }

// Keeps the event loop running for a while instead of sleeping. Used before checking that
// something did not happen, so that a late event gets its chance to arrive.
void pumpFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    pumpUntil([&] { return timer.elapsed() >= ms; });
}

// Output that is not a number gives 0, which is no window's id, so a failed call cannot match the
// expected window.
uint32_t focusedWindow() { return runProgram("xdotool", {"getwindowfocus"}).toUInt(); }

// A root rectangle as the model sees it (y up).
Rect model(const Rect& root) { return platform::qtRootSpace().toModel(root); }

// Keeps a countdown run going and catches its result.
struct PendingRun {
    // Empty while the run is pending. The coroutine holds its own reference, and the tests pump
    // events until a value appears.
    std::shared_ptr<std::optional<bool>> result = std::make_shared<std::optional<bool>>();
    std::optional<QCoro::Task<>> task;
    // The area is in model coordinates, so root rectangles go through model() first.
    PendingRun(CountdownController& c, int seconds, const Rect& area) { task.emplace(collect(c.run(seconds, area), result)); }
    static QCoro::Task<> collect(QCoro::Task<bool> run, std::shared_ptr<std::optional<bool>> out) { *out = co_await run; }
};

// Counts the Escape presses a widget receives.
class EscapeCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) ++count;
        // Returning false lets the event go on to the widget, so counting does not change what the
        // widget receives.
        return false;
    }
};

// A normal application window of this process that counts presses on it.
class PressTarget : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

class HudWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") NORVALE_MISSING_SERVICE() << "needs the X server of the test environment";
        // A connection of its own, apart from the one Qt uses. It reads the window stack from the
        // server, and windows created on it belong to a different X client, which makes them stand
        // in for another program's.
        m_x = platform::XcbConnection::open();
        ASSERT_TRUE(m_x);
    }
    // Real scheduler and frame ticker, since these tests watch real windows, with fake preferences
    // and announcer so that the desktop's settings do not matter.
    std::unique_ptr<CountdownController> makeCountdown() {
        return std::make_unique<CountdownController>(platform::MainThreadScheduler::shared(), prefs, announcer,
                                                     std::make_unique<platform::QtFrameTicker>());
    }
    std::unique_ptr<RecordingOutlineController> makeOutline() {
        return std::make_unique<RecordingOutlineController>(
            platform::MainThreadScheduler::shared(), prefs, [] { return std::vector<DisplayInfo>{}; },
            std::make_unique<platform::QtFrameTicker>());
    }

    // A countdown of ten seconds over `area`, inside the take's outline.
    struct AreaCountdown {
        // Members are built in the order they are declared below: the outline is on screen before
        // the countdown starts, and the run needs a finished controller. Destruction goes the
        // other way, so the run goes before the controller it was started on.
        AreaCountdown(HudWindowsTest& test, const Rect& area)
            : outline(shown(test.makeOutline(), area)), countdown(test.makeCountdown()), run(*countdown, 10, area) {}
        // Shows the outline and passes ownership back, so that this can happen inside the
        // initializer list.
        static std::unique_ptr<RecordingOutlineController> shown(std::unique_ptr<RecordingOutlineController> o, const Rect& area) {
            o->show(area, RecordingOutline::Shape::region, RecordingOutline::Phase::countdown);
            return o;
        }
        std::unique_ptr<RecordingOutlineController> outline;
        std::unique_ptr<CountdownController> countdown;
        PendingRun run;
    };
    // Mapping a window is a request the server carries out later, so the windows are polled until
    // all of them are viewable in the same look.
    bool allViewable(std::initializer_list<uint32_t> windows) {
        return pumpUntil([&] {
            return std::all_of(windows.begin(), windows.end(), [&](uint32_t w) { return isViewable(*m_x, w); });
        });
    }

    std::unique_ptr<platform::XcbConnection> m_x;
    platform::FakeAccessibilityPrefs prefs;
    platform::FakeAnnouncer announcer;
};

}  // namespace

TEST_F(HudWindowsTest, PanelsStackByLevelOverAnApplicationThatKeepsTheKeyboardAndTheBarActsOnTheFirstClick) {
    X11TestWindow app(QStringLiteral("hud-app-%1").arg(getpid()), "#20c020", 100, 100, 900, 600);
    // The application must really hold the keyboard before the panels appear; otherwise the later
    // focus checks would prove nothing.
    xdotool({"windowactivate", "--sync", QString::number(app.id())});
    ASSERT_TRUE(pumpUntil([&] { return focusedWindow() == app.id(); }));

    ControlBarPanel bar;
    bar.setLevel(platform::WindowLevel::controlBar);
    auto* record = new RecordButton(RecordButton::Kind::record, &prefs, &bar);
    record->setText(QStringLiteral("Record"));
    record->setGeometry(10, 8, 120, 28);
    // Two counters for one click: the button's own signal and the panel's press callback.
    int clicks = 0, presses = 0;
    QObject::connect(record, &QAbstractButton::clicked, [&] { ++clicks; });
    bar.onPress = [&] { ++presses; };
    bar.move(300, 720);
    bar.show();

    const Rect area = model(Rect(250, 200, 400, 300));
    AreaCountdown panels(*this, area);
    auto& outline = panels.outline;
    auto& countdown = panels.countdown;
    auto& run = panels.run;
    const uint32_t barId = bar.winId(), outlineId = outline->panel().winId(), countdownId = countdown->panel().winId();
    ASSERT_TRUE(allViewable({barId, outlineId, countdownId}));
    // A later application window does not come over them either.
    X11TestWindow later(QStringLiteral("hud-later-%1").arg(getpid()), "#2020c0", 150, 150, 300, 200);
    // The newly mapped window may have taken the focus, so the first application is activated
    // again before the order and the keyboard are checked.
    xdotool({"windowactivate", "--sync", QString::number(app.id())});
    ASSERT_TRUE(pumpUntil([&] {
        const auto children = rootChildren(*m_x);
        // A window manager may put an application's window inside a frame, so the child of the
        // root to compare is its topmost ancestor. The panels are looked up by their own ids.
        const int a = stackIndex(children, topLevelAncestor(*m_x, app.id()));
        const int l = stackIndex(children, topLevelAncestor(*m_x, later.id()));
        const int o = stackIndex(children, outlineId), b = stackIndex(children, barId), c = stackIndex(children, countdownId);
        // Children are listed from bottom to top, so a larger index is nearer the viewer.
        // Requiring both applications to be found also means a panel with a negative index cannot
        // pass.
        return a >= 0 && l >= 0 && std::max(a, l) < o && o < b && b < c;
    })) << "outline (2) < bar (25) < countdown (26), all above the applications";
    EXPECT_EQ(focusedWindow(), app.id());

    // A click on the bar's button acts at once; the application keeps the keyboard.
    const QPoint target = record->mapToGlobal(QPoint(60, 14));
    xdotool({"mousemove", "--sync", QString::number(target.x()), QString::number(target.y()), "click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return clicks == 1; }));
    EXPECT_EQ(presses, 1);
    // A focus change caused by the click could arrive after the click itself, so wait before
    // checking that the keyboard stayed.
    pumpFor(200);
    EXPECT_EQ(focusedWindow(), app.id());
    // Qt knows of no focused window either, so none of its windows in this process took the
    // keyboard.
    EXPECT_EQ(QGuiApplication::focusWindow(), nullptr);
    // The run is ended and its result awaited, so the coroutine has finished before its controller
    // is destroyed.
    countdown->cancel();
    ASSERT_TRUE(pumpUntil([&] { return run.result->has_value(); }));
}

// Another program's pop-up menu over the bar stays there and takes the clicks meant for it; a
// full-screen override-redirect window (a screen locker) covers the bar, the countdown and the
// outline, also after the application windows beneath moved in the stack.
TEST_F(HudWindowsTest, AnotherProgramsMenuAndLockScreenStayAboveThePanels) {
    X11TestWindow app(QStringLiteral("hud-under-%1").arg(getpid()), "#20c020", 100, 100, 900, 600);
    ControlBarPanel bar;
    bar.setLevel(platform::WindowLevel::controlBar);
    int presses = 0;
    bar.onPress = [&] { ++presses; };
    bar.resize(300, 44);
    bar.move(300, 720);
    bar.show();
    const Rect area = model(Rect(250, 200, 400, 300));
    AreaCountdown panels(*this, area);
    auto& outline = panels.outline;
    auto& countdown = panels.countdown;
    auto& run = panels.run;
    const uint32_t barId = bar.winId(), outlineId = outline->panel().winId(), countdownId = countdown->panel().winId();
    ASSERT_TRUE(allViewable({barId, outlineId, countdownId}));
    // Compares positions within one snapshot of the stack, so a restack between two queries cannot
    // mix old and new order.
    auto lies = [&](uint32_t upper, std::initializer_list<uint32_t> lower) {
        const auto children = rootChildren(*m_x);
        return std::all_of(lower.begin(), lower.end(),
                           [&](uint32_t w) { return stackIndex(children, w) < stackIndex(children, upper); });
    };
    // The application moved in the stack: the registry looks at the stack again.
    auto disturb = [&] {
        app.raise();
        pumpUntil([&] { return lies(topLevelAncestor(*m_x, app.id()), {}); });
        // Asks for the restack directly instead of waiting for one. This is the moment at which
        // the panels could climb over the other program's window.
        platform::WindowLevels::shared().restackIfNeeded();
    };
    ASSERT_TRUE(pumpUntil([&] { return lies(barId, {topLevelAncestor(*m_x, app.id())}); }));

    const QRect barRect = bar.frameGeometry();
    // Starts 100 above the bar and is 130 high, so it covers the top 30 rows of the bar, from 20
    // to 180 across. Its presses are selected on this connection, so they arrive in m_x's queue
    // and not in Qt's.
    const uint32_t menu = mapForeignOverrideWindow(*m_x, barRect.x() + 20, barRect.y() - 100, 160, 130,
                                                   XCB_EVENT_MASK_BUTTON_PRESS);
    ASSERT_TRUE(pumpUntil([&] { return isViewable(*m_x, menu); }));
    disturb();
    EXPECT_TRUE(lies(menu, {barId, countdownId, outlineId}));
    int menuPresses = 0;
    // 60 across and 15 down from the bar's corner lies within both the menu's overlap and the bar,
    // so the stacking alone decides who gets the click.
    const QPoint onBoth(barRect.x() + 60, barRect.y() + 15);
    // From nearby first: "--sync" waits for a motion, and there is none when the pointer is there.
    xdotool({"mousemove", QString::number(onBoth.x() + 5), QString::number(onBoth.y() + 5)});
    xdotool({"mousemove", "--sync", QString::number(onBoth.x()), QString::number(onBoth.y()), "click", "1"});
    EXPECT_TRUE(pumpUntil([&] {
        // Empties the queue on each poll; the count lives outside the lambda and carries over. The
        // mask removes the top bit, which marks events sent by another client, and xcb leaves
        // freeing each event to the caller.
        while (auto* event = xcb_poll_for_event(m_x->get())) {
            if ((event->response_type & ~0x80) == XCB_BUTTON_PRESS) ++menuPresses;
            std::free(event);
        }
        return menuPresses == 1;
    })) << "the menu over the bar got the click";
    EXPECT_EQ(presses, 0) << "the bar under the menu got the click";
    xcb_destroy_window(m_x->get(), menu);

    // Starts at the root's origin and reaches over the bar, the countdown, the outline and the
    // application.
    const uint32_t locker = mapForeignOverrideWindow(*m_x, 0, 0, 3840, 1080);
    ASSERT_TRUE(pumpUntil([&] { return isViewable(*m_x, locker); }));
    disturb();
    // Showing a panel again is another moment at which it could come out on top, so the order is
    // checked once the bar is viewable again.
    bar.hide();
    bar.show();
    ASSERT_TRUE(pumpUntil([&] { return isViewable(*m_x, barId); }));
    EXPECT_TRUE(lies(locker, {barId, countdownId, outlineId, topLevelAncestor(*m_x, app.id())}));
    // The stack gives the order, the screenshot what a user sees: the middle of the bar's place
    // must be the locker's white.
    const QImage shown = grabScreen(barRect.x(), barRect.y(), barRect.width(), barRect.height());
    EXPECT_TRUE(near(shown.pixel(barRect.width() / 2, barRect.height() / 2), qRgb(255, 255, 255), 8))
        << "the screen locker shows where the bar is";
    xcb_destroy_window(m_x->get(), locker);
    // xcb buffers requests, so without the flush the locker could stay over the display while the
    // rest of the test runs.
    m_x->flush();
    countdown->cancel();
    ASSERT_TRUE(pumpUntil([&] { return run.result->has_value(); }));
}

TEST_F(HudWindowsTest, AClickOnTheDiscReachesTheWindowBeneath) {
    PressTarget beneath;
    beneath.setWindowTitle(QStringLiteral("hud-beneath"));
    beneath.setGeometry(200, 200, 500, 400);
    beneath.show();
    ASSERT_TRUE(pumpUntil([&] { return isViewable(*m_x, beneath.winId()); }));
    auto countdown = makeCountdown();
    const QRect onScreen = beneath.geometry();
    // The countdown gets the window's own rectangle as its area, which puts the disc over the
    // middle of that window.
    PendingRun run(*countdown, 10, model(Rect(onScreen.x(), onScreen.y(), onScreen.width(), onScreen.height())));
    ASSERT_TRUE(pumpUntil([&] { return isViewable(*m_x, countdown->panel().winId()); }));
    const QPoint centre = onScreen.center();
    // Makes sure the panel really covers the point clicked; a disc somewhere else would let the
    // click through for the wrong reason.
    ASSERT_TRUE(countdown->panel().geometry().contains(centre));
    xdotool({"mousemove", "--sync", QString::number(centre.x()), QString::number(centre.y()), "click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return beneath.presses == 1; }));
    // The click passes through without ending the countdown.
    EXPECT_TRUE(countdown->isCounting());
    countdown->cancel();
    ASSERT_TRUE(pumpUntil([&] { return run.result->has_value(); }));
}

TEST_F(HudWindowsTest, EscapeEndsTheCountdownAndNeverReachesTheFocusedWidgetUntilItEnds) {
    QWidget window;
    window.setWindowTitle(QStringLiteral("hud-escape"));
    auto* field = new QLineEdit(&window);
    (new QVBoxLayout(&window))->addWidget(field);
    window.setGeometry(200, 200, 400, 100);
    EscapeCounter escapes;
    // A filter on the field sees its key events before the field does, so it also catches an
    // Escape the field would ignore.
    field->installEventFilter(&escapes);
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return isViewable(*m_x, window.winId()); }));
    xdotool({"windowactivate", "--sync", QString::number(window.winId())});
    field->setFocus();
    // Without the countdown an Escape would now go to the field, which is the case the grab has to
    // prevent.
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == field; }));

    auto countdown = makeCountdown();
    PendingRun run(*countdown, 10, model(Rect(200, 200, 400, 300)));
    ASSERT_TRUE(countdown->holdsEscapeGrab());
    xdotool({"key", "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return run.result->has_value(); }));
    // Escape ends the run with the same result as cancel(), and the grab is released together with
    // the panel.
    EXPECT_EQ(*run.result, false);
    EXPECT_FALSE(countdown->panel().isVisible());
    EXPECT_FALSE(countdown->holdsEscapeGrab());
    // Leaves time for a key press that was passed on late before checking that none came.
    pumpFor(200);
    EXPECT_EQ(escapes.count, 0);

    // With the grab gone the same key reaches the field. This also shows that the counter works,
    // so the zero above means something.
    xdotool({"key", "Escape"});
    EXPECT_TRUE(pumpUntil([&] { return escapes.count == 1; }));
}

TEST_F(HudWindowsTest, TheRingIsBlueOutsideARegionAndTheDesktopShowsInsideAndBeyondIt) {
    X11TestWindow desktop(QStringLiteral("hud-ring-%1").arg(getpid()), "#20c020", 100, 100, 700, 500);
    // The region spans 250 to 650 across and 200 to 500 down, inside the green window with room on
    // all sides for the probes beyond the halo.
    const int x = 250, y = 200, w = 400, h = 300;
    auto outline = makeOutline();
    outline->show(model(Rect(x, y, w, h)), RecordingOutline::Shape::region, RecordingOutline::Phase::recording);
    const QRgb blue = qRgb(0, 122, 255);
    QImage shot;
    ASSERT_TRUE(pumpUntil([&] {
        // The grab starts at the root's origin, so pixel positions in the image are root
        // coordinates.
        shot = grabScreen(0, 0, 1000, 800);
        return near(shot.pixel(x - 3, y + h / 2), blue);
    }));
    struct Probe {
        const char* name;
        int px, py;
        bool ring;   // blue, else the desktop's green
    };
    // The offsets differ by side because x + w is already the first column outside. Column 247 on
    // the left and column 652 on the right are both the third pixel out from the region.
    const Probe probes[] = {
        {"left line", x - 3, y + h / 2, true},        {"top line", x + w / 2, y - 3, true},
        {"right line", x + w + 2, y + h / 2, true},   {"bottom line", x + w / 2, y + h + 2, true},
        {"inside, at the left edge", x + 1, y + h / 2, false}, {"inside, near the corner", x + 2, y + 2, false},
        {"centre", x + w / 2, y + h / 2, false},      {"beyond the halo, left", x - 7, y + h / 2, false},
        {"beyond the halo, above", x + w / 2, y - 7, false}, {"beyond the corner", x - 6, y - 6, false},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.name);
        EXPECT_TRUE(near(shot.pixel(p.px, p.py), p.ring ? blue : kDesktopGreen)) << std::hex << shot.pixel(p.px, p.py);
    }
    // The halo lies on both sides of the line and is neither the line nor the desktop.
    for (int px : {x - 5, x - 2}) {
        // With the line at column 247, these are 245 on its outer side and 248 on its inner side;
        // both still lie outside the region, which begins at 250.
        SCOPED_TRACE(px);
        const QRgb halo = shot.pixel(px, y + h / 2);
        EXPECT_FALSE(near(halo, blue, 40));
        EXPECT_FALSE(near(halo, kDesktopGreen, 40));
        EXPECT_LT(qGray(halo), 120);
    }

    // Paused: the top edge alternates grey dashes and the desktop at the computed period.
    outline->setPhase(RecordingOutline::Phase::paused);
    const auto dash = RecordingOutline::dashPattern(RecordingOutline::Phase::paused, *outline->outline());
    ASSERT_TRUE(dash);
    // One dash and one gap, taken from the pattern computed for this very outline, so the expected
    // value follows its size.
    const double period = (*dash)[0] + (*dash)[1];
    const QRgb grey = qRgb(142, 142, 147);
    std::vector<int> starts;
    ASSERT_TRUE(pumpUntil([&] {
        shot = grabScreen(0, 0, 1000, 800);
        starts.clear();
        bool inDash = false;
        // Leaves out ten pixels at each end to stay clear of the corners.
        for (int px = x + 10; px < x + w - 10; ++px) {
            const QRgb c = shot.pixel(px, y - 3);
            const bool isGrey = near(c, grey, 30);
            if (!isGrey && !near(c, kDesktopGreen, 30)) return false;   // not drawn as paused yet
            // A dash already running at the first column may have begun before it, so its start is
            // not counted.
            if (isGrey && !inDash && px > x + 10) starts.push_back(px);
            inDash = isGrey;
        }
        return starts.size() >= 10;
    }));
    // Ten or more starts span at least nine periods. Starts are whole pixels, and averaging
    // spreads that rounding: an error of one pixel over nine periods is about 0.11, within the
    // 0.35 allowed.
    const double measured = static_cast<double>(starts.back() - starts.front()) / static_cast<double>(starts.size() - 1);
    EXPECT_NEAR(measured, period, 0.35);
    // A single gap gets no such averaging. Two rounded positions can be off by almost a pixel from
    // the true distance, hence the wider limit.
    for (size_t i = 1; i < starts.size(); ++i) EXPECT_NEAR(starts[i] - starts[i - 1], period, 1.01);
}

TEST_F(HudWindowsTest, TheCountdownDiscIsCentredOnTheArea) {
    X11TestWindow desktop(QStringLiteral("hud-disc-%1").arg(getpid()), "#20c020", 100, 100, 800, 600);
    const QRect area(230, 170, 500, 360);
    auto countdown = makeCountdown();
    PendingRun run(*countdown, 10, model(Rect(area.x(), area.y(), area.width(), area.height())));
    // QRect::center rounds down for even sizes: 230 to 729 gives 479 instead of 479.5. The
    // tolerance of 1.5 below covers this.
    const QPoint c = area.center();
    QImage shot;
    // Wait for the disc's edge, left of the number.
    ASSERT_TRUE(pumpUntil([&] {
        shot = grabScreen(0, 0, 1000, 800);
        return near(shot.pixel(c.x() - 70, c.y()), qRgb(44, 44, 48), 12);
    }));
    // Walks 150 pixels to either side of the centre and keeps the first and last offset that is
    // not green. Just the extremes count, so the number drawn inside does not matter. The whole
    // walk stays within the green window, 329 to 629 across and 199 to 499 down.
    auto span = [&](bool horizontal) {
        int lo = INT32_MAX, hi = -1;
        for (int i = -150; i <= 150; ++i) {
            const int px = horizontal ? c.x() + i : c.x(), py = horizontal ? c.y() : c.y() + i;
            if (near(shot.pixel(px, py), kDesktopGreen, 30)) continue;
            lo = std::min(lo, i);
            hi = std::max(hi, i);
        }
        return std::pair{lo, hi};
    };
    for (bool horizontal : {true, false}) {
        SCOPED_TRACE(horizontal ? "across" : "down");
        const auto [lo, hi] = span(horizontal);
        EXPECT_NEAR((lo + hi) / 2.0, 0, 1.5) << "centred on the area";
        // Both ends belong to the disc, hence the one added: offsets -70 to 70 would be 141
        // pixels. The slack of 3 allows for blended edge pixels.
        EXPECT_NEAR(hi - lo + 1, CountdownPanel::kDiscSize, 3);
    }
    countdown->cancel();
    ASSERT_TRUE(pumpUntil([&] { return run.result->has_value(); }));
}

namespace {

// The live microphone's meter as the bar reads it.
class MeterLevels final : public LevelsSource {
public:
    LevelMeter meter;
    // Asks for the levels as of now, on the same clock the published readings are stamped with.
    AudioLevels currentLevels() override { return meter.levels(static_cast<uint64_t>(platform::hostTimeNs())); }
};

}  // namespace

TEST_F(HudWindowsTest, AMeterAtMinusSixDecibelsIsGreenThenYellowAndShowsTheClipDot) {
    auto levels = std::make_shared<MeterLevels>();
    // Fresh readings keep coming, as from a running microphone.
    auto publish = [&](bool clipping) {
        MeterReading r;
        r.peak = -6;
        r.peakHold = -6;
        r.rms = -12;
        r.isClipping = clipping;
        levels->meter.processed.publish(r, static_cast<uint64_t>(platform::hostTimeNs()));
    };
    QTimer feeder;
    // The timer reads this by reference, so changing it alters every later reading.
    bool clipping = false;
    QObject::connect(&feeder, &QTimer::timeout, [&] { publish(clipping); });
    feeder.start(50);
    // Gives the meter a reading before the timer first fires.
    publish(false);

    platform::FloatingPanel host(platform::WindowLevel::controlBar);
    QPalette palette = host.palette();
    // A known black background under the track and the dot, whatever theme the desktop has.
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, Qt::white);
    host.setPalette(palette);
    host.setAutoFillBackground(true);
    auto* slot = new MicStatusView(&prefs, std::make_unique<platform::QtFrameTicker>(&host, MicStatusView::kMaxRedrawHz), &host);
    slot->setLevels(levels);
    slot->setLive(true);
    host.setGeometry(400, 400, 400, 40);
    slot->move(10, 6);
    host.show();

    // Track position in root coordinates: its place within the host plus the host's own corner at
    // 400, 400.
    const QRectF track = slot->meter()->trackRect().translated(slot->meter()->mapTo(&host, QPoint(0, 0)) + QPoint(400, 400));
    const int row = static_cast<int>(track.center().y());
    // Turns a fraction of the track into a pixel of the shot. The shot begins at 400, 400, so that
    // corner is taken off again.
    auto at = [&](const QImage& shot, double fraction) {
        return shot.pixel(static_cast<int>(track.left() + fraction * track.width()) - 400, row - 400);
    };
    const QRgb green = qRgb(52, 199, 89), yellow = qRgb(255, 204, 0), red = qRgb(255, 59, 48);
    QImage shot;
    // Yellow at 0.85 appears once the bar has grown close to its full length, so the probes look
    // at a drawn meter and not at one still rising.
    ASSERT_TRUE(pumpUntil([&] {
        shot = grabScreen(400, 400, 400, 40);
        return near(at(shot, 0.85), yellow);
    }));
    struct Probe {
        const char* name;
        double fraction;
        QRgb expected;
        bool matches;
    };
    // With the floor at -60, a peak of -6 fills (60 - 6) / 60 = 0.9 of the track. Green runs to
    // 0.8 and yellow from there to 0.9; beyond that the fill has ended, so neither yellow nor red
    // may show.
    const Probe probes[] = {
        {"green from the start", 0.05, green, true}, {"green just before 0.8", 0.77, green, true},
        {"yellow after 0.8", 0.82, yellow, true},    {"yellow just before 0.9", 0.87, yellow, true},
        {"past 0.9 neither yellow", 0.94, yellow, false}, {"past 0.9 nor red", 0.97, red, false},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(near(at(shot, p.fraction), p.expected), p.matches) << std::hex << at(shot, p.fraction);
    }
    // Three pixels in from the meter's right edge at half height. Host coordinates serve directly
    // as shot coordinates, because the shot starts at the host's corner.
    const QPoint dot = slot->meter()->mapTo(&host, QPoint(MicMeterView::kWidth - 3, MicMeterView::kHeight / 2));
    EXPECT_FALSE(near(shot.pixel(dot), red)) << "no clip dot yet";

    // The flag changes before the reading is published, so the timer does not follow with a
    // reading that says no clipping.
    clipping = true;
    publish(true);
    ASSERT_TRUE(pumpUntil([&] {
        shot = grabScreen(400, 400, 400, 40);
        return near(shot.pixel(dot), red);
    }));
    EXPECT_TRUE(slot->isClipping());
    // The peak is still -6, which alone would read as Loud; the clipping flag replaces the word.
    EXPECT_EQ(slot->meter()->accessibleDescription(), "Clipping");
}
