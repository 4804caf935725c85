// The camera bubble's controller off the display: the change throttle on a manual clock, the
// corner resize rule, the zoom anchor (mirrored too), window following and the routing of
// pinches that reach another of our windows, all through the real controller and panels.

#include "camera/BubbleChangeThrottle.h"
#include "camera/BubbleGestureForwarder.h"
#include "camera/BubbleScreenSpace.h"
#include "camera/CameraBubbleController.h"
#include "camera/CameraBubblePanel.h"
#include "camera/CameraCapture.h"
#include "platform/camera/support/FakeCameraBackend.h"
#include "platform/core/ManualScheduler.h"
#include "platform/core/NotificationCenter.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/support/FakeFrameTicker.h"

#include <QAccessible>
#include <QApplication>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace norvale;
using platform::Point;
using platform::Rect;
using Anchor = BubbleGeometry::Anchor;

namespace {

// Nanoseconds in a millisecond. Times and durations below are written in milliseconds and
// multiplied by this for the throttle, the manual scheduler and the frame tickers.
constexpr int64_t kMs = 1'000'000;

// Snapshots made here differ in nothing but x, so two of them are equal exactly when their x is
// equal. The throttle steps rely on that to tell a new state from the reported one.
BubbleSnapshot snap(double x) { return {{x, 0.5}, 0.24, true, {}}; }

struct ThrottleStep {
    const char* name;
    int64_t atMs;
    double x;                                   // the offered snapshot's centre x
    BubbleChangeThrottle::Outcome::Kind outcome;
    // Compared only for steps whose outcome is scheduleFlush; the others leave it at 0.
    int64_t delayNs = 0;
};

TEST(BubbleChangeThrottleTest, EmitsAtMostOncePerIntervalAndTheNewestWins) {
    using K = BubbleChangeThrottle::Outcome::Kind;
    // The steps run on one throttle, so each depends on what the earlier ones left behind. The
    // report at 0 ms starts the interval, the change at 10 ms has to wait for what is left of it,
    // and the one at 34 ms is far enough from 0 to go at once.
    const ThrottleStep steps[] = {
        {"the first change is reported at once", 0, 0.1, K::emitNow},
        {"a change 10 ms later waits for the rest of the interval", 10, 0.2, K::scheduleFlush,
         BubbleChangeThrottle::kIntervalNs - 10 * kMs},
        {"a third before the flush replaces the second, no second flush", 20, 0.3, K::nothing},
        {"a change a whole interval after the last report goes at once", 34, 0.4, K::emitNow},
        {"back at the last reported state: nothing", 40, 0.4, K::nothing},
    };
    BubbleChangeThrottle t;
    for (const ThrottleStep& s : steps) {
        SCOPED_TRACE(s.name);
        const auto o = t.offer(snap(s.x), s.atMs * kMs);
        EXPECT_EQ(o.kind, s.outcome);
        if (s.outcome == K::scheduleFlush) {
            EXPECT_EQ(o.delayNs, s.delayNs);
        }
        // The outcome at 20 ms is "nothing", which alone could also mean that the change was
        // dropped. Looking at the pending snapshot shows that 0.3 took the place of 0.2 and will
        // go out with the flush already scheduled.
        if (s.atMs == 20) {
            EXPECT_EQ(t.pending, snap(0.3)) << "what the scheduled flush sends is the newest";
        }
    }
    // The flush scheduled at 10 ms can still fire after the direct report at 34 ms. It must then
    // find nothing, or the older 0.3 would be sent after the newer 0.4.
    EXPECT_FALSE(t.takePending(50 * kMs)) << "a change that came back to the last report leaves nothing pending";

    // A fresh throttle, because here the return to the reported state comes while another change
    // is still waiting: 0.1 is reported, 0.2 waits, and 0.1 again cancels it.
    BubbleChangeThrottle back;
    back.offer(snap(0.1), 0);
    back.offer(snap(0.2), 10 * kMs);
    back.offer(snap(0.1), 20 * kMs);
    EXPECT_FALSE(back.pending) << "returning to the reported state drops the waiting report";
}

// Builds a real controller over a fake camera backend, hand-driven time and fake tickers, and
// records what its four callbacks report. Each test starts with the bubble shown in kArea and with
// motion reduced, so changes take effect without ticks unless the test turns animation on.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The camera comes first because the controller's dependencies take it by reference.
        camera = std::make_unique<CameraCapture>(backend, restarts, center);
        CameraBubbleController::Dependencies deps{*camera, settings, scheduler, prefs, [this] {
                                                      auto t = std::make_unique<norvale::testing::FakeFrameTicker>();
                                                      // The controller gets ownership of the ticker; the
                                                      // fixture keeps a plain pointer so that tests can
                                                      // tick it by hand. Such a pointer is good only as
                                                      // long as the controller keeps that ticker.
                                                      tickers.push_back(t.get());
                                                      return t;
                                                  }};
        // No window is ever found through the reader, so the tests feed window frames in
        // themselves through followedWindowChanged.
        deps.windowReader = [](uint32_t) { return std::nullopt; };
        deps.watchesOtherClients = false;
        controller = std::make_unique<CameraBubbleController>(std::move(deps));
        // Each change is stored with the manual scheduler's time, which lets a test measure the
        // distance between two reports exactly.
        controller->onChange = [this](const BubbleSnapshot& s) { changes.push_back({scheduler.nowNs(), s}); };
        controller->onFrameChange = [this](const std::optional<Rect>& f) { frames.push_back(f); };
        controller->onCaptureRectChange = [this](const Rect& r) { captureRects.push_back(r); };
        controller->onCaptureVisibilityChange = [this](bool v) { visibilities.push_back(v); };
        prefs.set(true, false);   // moves and fades at once
        // The recorders are already connected here, so the set-up may leave entries in them. Tests
        // that count changes or frames clear those lists first.
        controller->setContentRect(kArea);
        controller->show(false);
    }
    void TearDown() override {
        // The controller goes before the camera it refers to, and while the recording vectors
        // still exist. Left to the member order, the vectors, declared after the controller, would
        // be destroyed first, and a callback made during its destruction would write into them.
        controller.reset();
        camera.reset();
    }
    // Puts the bubble's centre at a screen point without animation.
    void placeAt(Point centre, double size = 0.24) {
        // Starting from the current style keeps mirroring, framing and the rest; just size and
        // centre are replaced. The size goes back to 0.24 by default, which undoes a resize made
        // by an earlier case.
        BubbleStyle s = controller->style();
        s.size = size;
        // Screen y grows upwards while the style's centre y is counted down from the top edge. The
        // point (1000, 450) becomes (900 / 1000, (850 - 450) / 800) = (0.9, 0.5). The sum holds
        // only while the content area is kArea.
        s.center = {(centre.x - kArea.minX()) / kArea.width(), (kArea.maxY() - centre.y) / kArea.height()};
        controller->setStyle(s);
    }

    // The right edge is at 1100 and the top edge at 850; the expected positions in the tests are
    // worked out from these.
    static constexpr Rect kArea{100, 50, 1000, 800};   // shorter side 800: the default side is 192
    std::shared_ptr<norvale::testing::FakeCameraBackend> backend = std::make_shared<norvale::testing::FakeCameraBackend>();
    // The camera has a scheduler of its own, so advancing the controller's time does not run
    // anything the camera has waiting.
    platform::ManualScheduler restarts;
    platform::NotificationCenter center;
    // Declared before the settings, which are constructed from it.
    platform::UserDefaults defaults;
    AppSettings settings{defaults};
    platform::ManualScheduler scheduler;
    platform::FakeAccessibilityPrefs prefs;
    std::vector<norvale::testing::FakeFrameTicker*> tickers;
    std::unique_ptr<CameraCapture> camera;
    std::unique_ptr<CameraBubbleController> controller;
    std::vector<std::pair<int64_t, BubbleSnapshot>> changes;
    std::vector<std::optional<Rect>> frames;
    std::vector<Rect> captureRects;
    std::vector<bool> visibilities;
};

// Twelve moves 10 ms apart make a 120 ms drag that offers changes faster than the throttle lets
// them through. The test checks the spacing of the reports and then that the end of the drag does
// not wait.
TEST_F(ControllerTest, ADragReportsAtMostOncePerIntervalAndItsEndAtOnce) {
    placeAt({600, 450});
    changes.clear();
    // No corner is given, which makes this gesture a move; a corner would make it a resize.
    controller->beginGesture(std::nullopt, {600, 450});
    for (int i = 1; i <= 12; ++i) {
        scheduler.advanceNs(10 * kMs);
        controller->updateGesture({600.0 + 7 * i, 450});
    }
    ASSERT_GE(changes.size(), 3u);
    for (size_t i = 1; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        // The throttle accepts a report slightly early, by up to its tolerance, so the spacing is
        // checked against the interval less that tolerance.
        EXPECT_GE(changes[i].first - changes[i - 1].first, BubbleChangeThrottle::kIntervalNs - BubbleChangeThrottle::kToleranceNs);
    }
    const size_t before = changes.size();
    // Two milliseconds after the last move the throttle would still hold a change back, so a
    // report at this moment can come only from the end of the gesture.
    scheduler.advanceNs(2 * kMs);
    controller->endGesture();
    ASSERT_EQ(changes.size(), before + 1) << "the drag's end reports its last state at once";
    EXPECT_EQ(changes.back().second, controller->snapshot());
    // Twelve steps of 7 points from 600: 600 + 84 = 684.
    EXPECT_NEAR(controller->bubbleRect().midX(), 684, 1e-9);
    EXPECT_EQ(settings.bubbleStyle().center, BubbleStyle{}.center) << "a move never writes the centre back";
}

TEST_F(ControllerTest, ADragNearACornerSnapsThere) {
    placeAt({600, 450});
    controller->beginGesture(std::nullopt, {600, 450});
    // The bottom-left target lies 4 % of 800 from both edges: centre (100 + 32 + 96, 50 + 32 + 96).
    controller->updateGesture({600 - 372 + 5, 450 - 272 + 3});
    controller->endGesture();
    // The drag leaves the centre at (233, 181), 5 points right of and 3 above the target. An exact
    // (228, 178) therefore shows a snap and not just the plain move.
    EXPECT_EQ(controller->bubbleRect().center(), (Point{228, 178}));
}

// One corner drag: the drag is in screen points with y upwards, and side and expectedCentre are
// the bubble's side and centre after the gesture has ended.
struct ResizeCase {
    const char* name;
    Point centre;
    Anchor corner;
    Point drag;
    double side;
    Point expectedCentre;
};

TEST_F(ControllerTest, ResizingByACornerGrowsAFreeBubbleTwiceAsFastAndKeepsAParkedEdge) {
    // The larger outward pull counts. A free bubble grows on both sides, so a pull of 10 gives 192
    // + 2 × 10 = 212 and a pull of 15 gives 222. A parked one grows away from its edge: 192 + 10 =
    // 202, with the centre 101 from the left edge. The limits are 0.12 × 800 = 96 and 0.45 × 800 =
    // 360.
    const ResizeCase cases[] = {
        {"free bubble, top-right by 10 right and 3 up: both sides grow, centred", {600, 450}, Anchor::topRight, {10, 3}, 212, {600, 450}},
        {"free bubble, larger vertical pull wins", {600, 450}, Anchor::topRight, {2, 15}, 222, {600, 450}},
        {"parked at the left edge: grows by the pull and keeps the edge", {100 + 96, 450}, Anchor::topRight, {10, 3}, 202, {100 + 101, 450}},
        {"parked at the top edge, bottom-left pulled down-left", {600, 850 - 96}, Anchor::bottomLeft, {-4, -20}, 212, {600, 850 - 106}},
        {"never below 12 % of the shorter side", {600, 450}, Anchor::bottomRight, {-500, 0}, 96, {600, 450}},
        {"never above 45 % of the shorter side", {600, 450}, Anchor::bottomRight, {500, 0}, 360, {600, 450}},
    };
    for (const ResizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        placeAt(c.centre);
        const Rect start = controller->bubbleRect();
        // The pointer takes hold exactly at the bubble's corner, so the distance it then travels
        // equals the case's drag with no offset to allow for.
        const Point grab{c.corner == Anchor::topRight || c.corner == Anchor::bottomRight ? start.maxX() : start.minX(),
                         c.corner == Anchor::topRight ? start.maxY() : start.minY()};
        controller->beginGesture(c.corner, grab);
        controller->updateGesture({grab.x + c.drag.x, grab.y + c.drag.y});
        controller->endGesture();
        EXPECT_NEAR(controller->bubbleSide(), c.side, 1e-6);
        EXPECT_NEAR(controller->bubbleRect().midX(), c.expectedCentre.x, 1e-6);
        EXPECT_NEAR(controller->bubbleRect().midY(), c.expectedCentre.y, 1e-6);
        // The stored size is a fraction of the area's shorter side, for example 212 / 800 = 0.265.
        EXPECT_NEAR(settings.bubbleStyle().size, c.side / 800, 1e-9) << "a resize stores the size";
    }
}

struct ZoomCase {
    const char* name;
    bool mirror;
    BubbleFraming start;
    double factor;
    Point around;
    BubbleFraming expected;
};

// Zooming by 1.5 at the right edge moves the centre by half of the 360 lost pixels: 180 / 1920 =
// 0.09375, to 0.59375. Mirrored, the right edge shows the picture's left side, so the centre goes
// to 0.40625. At the top, 180 / 1080 takes y from 1/2 to 1/3, the least that keeps a crop 720
// pixels high inside the picture.
TEST_F(ControllerTest, ZoomingKeepsThePicturePointUnderThePointer) {
    // 1920 × 1080: the crop at zoom 1 is 1080 pixels, at 1.5 it is 720, so it shrinks by 360.
    const ZoomCase cases[] = {
        {"at the right edge", false, {}, 1.5, {1, 0.5}, {1.5, {0.5 + 0.5 * 360 / 1920, 0.5}}},
        {"at the right edge, mirrored: the anchor is taken mirrored", true, {}, 1.5, {1, 0.5}, {1.5, {0.5 - 0.5 * 360 / 1920, 0.5}}},
        {"at the top-left, centre clamped into the picture", false, {}, 1.5, {0, 0}, {1.5, {0.5 - 0.5 * 360 / 1920, 1.0 / 3}}},
        {"a factor below the limits stays at zoom 1", false, {}, 0.01, {1, 1}, {1, {0.5, 0.5}}},
        {"a non-finite point zooms about the middle", false, {}, 2, {NAN, NAN}, {2, {0.5, 0.5}}},
        {"a non-positive factor changes nothing", false, {2, {0.5, 0.5}}, -1, {1, 1}, {2, {0.5, 0.5}}},
    };
    for (const ZoomCase& c : cases) {
        SCOPED_TRACE(c.name);
        BubbleStyle s = controller->style();
        s.mirror = c.mirror;
        // The framing is set anew for each case, because zoomPicture multiplies the zoom it finds.
        s.framing = c.start;
        controller->setStyle(s);
        // The last argument marks the zoom as finished; with false the framing gesture stays open,
        // as the reset test uses it.
        controller->zoomPicture(c.factor, c.around, true);
        const BubbleFraming f = controller->appearance().framing;
        EXPECT_NEAR(f.zoom, c.expected.zoom, 1e-9);
        EXPECT_NEAR(f.center.x, c.expected.center.x, 1e-9);
        EXPECT_NEAR(f.center.y, c.expected.center.y, 1e-9);
        EXPECT_FALSE(controller->gesture()) << "a finished zoom ends its gesture";
    }
}

TEST_F(ControllerTest, DraggingThePictureMovesItWithThePointerMirroredToo) {
    for (bool mirror : {false, true}) {
        SCOPED_TRACE(mirror ? "mirrored" : "not mirrored");
        BubbleStyle s = controller->style();
        s.mirror = mirror;
        s.framing = {2, {0.5, 0.5}};
        controller->setStyle(s);
        controller->panPicture({19.2, 0}, true);
        // 540 camera pixels over a 192-point bubble: 19.2 points are 54 pixels of 1920.
        const double moved = controller->appearance().framing.center.x - 0.5;
        // Unmirrored, the crop has to move left for the picture to follow the pointer to the
        // right, hence the minus sign. Mirroring turns the picture's x round, and the sign with
        // it.
        EXPECT_NEAR(moved, mirror ? 54.0 / 1920 : -54.0 / 1920, 1e-9);
    }
}

TEST_F(ControllerTest, ResetDuringAMoveDoesNothingAndEndsAPinchFirst) {
    BubbleStyle s = controller->style();
    s.framing = {2, {0.6, 0.5}};
    controller->setStyle(s);
    controller->beginGesture(std::nullopt, {600, 450});
    controller->resetFraming();
    // The reset is ignored while the bubble is being moved, so the zoom of 2 survives it.
    EXPECT_EQ(controller->appearance().framing.zoom, 2);
    controller->endGesture();
    // An unfinished zoom leaves its gesture open. The reset that follows has to close it, or the
    // pinch would go on over a framing that has just been reset.
    controller->zoomPicture(1.1, {0.5, 0.5}, false);
    ASSERT_TRUE(controller->gesture() && controller->gesture()->isFraming());
    controller->resetFraming();   // Reduce Motion is on: no animation
    EXPECT_FALSE(controller->gesture());
    EXPECT_EQ(controller->appearance().framing, BubbleFraming{});
    EXPECT_EQ(settings.bubbleStyle().framing, BubbleFraming{});
}

// From the whole picture a smart zoom goes to 2. Motion is turned back on here, so the change runs
// over ticks and can be looked at halfway.
TEST_F(ControllerTest, ASmartZoomAnimatesOverItsDurationOnTheFrameTicker) {
    prefs.set(false, false);
    ASSERT_TRUE(controller->panel().isVisible());
    controller->smartZoomPicture({0.5, 0.5});
    // The factory may have made several tickers, so the one that drives this animation is found by
    // its running state.
    norvale::testing::FakeFrameTicker* running = nullptr;
    for (auto* t : tickers)
        if (t->isRunning()) running = t;
    ASSERT_TRUE(running) << "the framing animation runs on a ticker";
    running->tick(0, 0);
    running->tick(150 * kMs, 150 * kMs);
    const double midway = controller->appearance().framing.zoom;
    // An even change over 300 ms would stand at exactly 1.5 after 150 ms. The bounds ask for a
    // zoom already past that point but not yet at its end.
    EXPECT_GT(midway, 1.5);
    EXPECT_LT(midway, 2);
    EXPECT_EQ(settings.bubbleStyle().framing.zoom, 1) << "stored only at the end";
    running->tick(300 * kMs, 300 * kMs);
    EXPECT_EQ(controller->appearance().framing.zoom, 2);
    EXPECT_EQ(settings.bubbleStyle().framing.zoom, 2);
    EXPECT_FALSE(running->isRunning());
}

// Drives one followed window through a move, a hidden state, two narrower frames and the end of
// following. The steps build on each other, and the recorded lists grow through the test except
// where they are cleared.
TEST_F(ControllerTest, AFollowedWindowCarriesTheBubble) {
    placeAt({1000, 450});   // near the right edge: 0.9 of the width
    controller->followedWindowChanged({{200, 100, 800, 600}, true});
    EXPECT_EQ(controller->contentRect(), (Rect{200, 100, 800, 600}));
    ASSERT_EQ(captureRects.size(), 1u);
    const Rect first = controller->bubbleRect();
    EXPECT_TRUE(Rect(200, 100, 800, 600).contains(first));
    // The on-screen state starts as true, so a first window that is on screen is no change to
    // report.
    EXPECT_TRUE(visibilities.empty());

    changes.clear();
    // A full second goes by, so that the throttle cannot be the reason why no change is recorded
    // after the next move.
    scheduler.advanceSeconds(1);
    controller->followedWindowChanged({{250, 100, 800, 600}, true});
    EXPECT_EQ(controller->bubbleRect(), first.offsetBy(50, 0)) << "moved by 50 points with the window";
    EXPECT_EQ(captureRects.size(), 2u);
    EXPECT_TRUE(changes.empty()) << "the bubble's normalised place did not change, so there is nothing to record";

    controller->followedWindowChanged({{250, 100, 800, 600}, false});
    EXPECT_EQ(captureRects.size(), 2u) << "the same frame: only the on-screen state is compared";
    EXPECT_EQ(visibilities, (std::vector<bool>{false}));

    // 300 wide: the side is 72 and 0.9 of the width leaves 30 points to the right edge, too few.
    controller->followedWindowChanged({{250, 100, 300, 700}, true});
    // Half the side is 36, so the centre moves from 520 to 514 and its normalised x from 0.9 to
    // 0.88. That new place is why this step records a change where the plain move before it did
    // not.
    EXPECT_NEAR(controller->bubbleRect().maxX(), 550, 1e-9) << "a narrower window pulls the bubble inside";
    EXPECT_EQ(changes.size(), 1u) << "the pulled-in place is recorded";
    controller->followedWindowChanged({{250, 100, 100, 600}, true});
    EXPECT_TRUE(Rect(250, 100, 100, 600).contains(controller->bubbleRect()));
    // Both narrow frames were on screen, yet true is reported once, at the step from hidden to
    // shown.
    EXPECT_EQ(visibilities, (std::vector<bool>{false, true}));

    controller->followedWindowChanged({{250, 100, 100, 600}, false});
    // Following stops while the window is off screen. The state must go back to true here without
    // a report, or the next window that is on screen would be reported as a change.
    controller->follow(std::nullopt);
    EXPECT_EQ(visibilities, (std::vector<bool>{false, true, false})) << "stopping reports nothing";
    controller->followedWindowChanged({{250, 100, 100, 600}, true});
    EXPECT_EQ(visibilities, (std::vector<bool>{false, true, false})) << "stopping set the on-screen state back to true";
}

// The argument of show selects the phase: true is picking, with the raised level, and false is the
// take. Going from one to the other without hiding first must lower the level again and close the
// framing mode.
TEST_F(ControllerTest, ShowingForPickingRaisesTheBubbleAndAnotherPhaseEndsFraming) {
    controller->show(true);
    EXPECT_EQ(controller->panel().level(), CameraBubbleController::kPickingLevel);
    controller->beginFramingPicture();
    ASSERT_TRUE(controller->isFramingPicture());
    controller->show(false);
    EXPECT_EQ(controller->panel().level(), platform::WindowLevel::bubble);
    EXPECT_FALSE(controller->isFramingPicture());
}

TEST_F(ControllerTest, AStoredLookIsKeptDuringATakeButTheSizeFollows) {
    ASSERT_TRUE(controller->keepsLook());
    BubbleStyle stored = settings.bubbleStyle();
    stored.cornerRadius = 0.5;
    // The test tells the controller nothing directly, so whatever it takes over from here on
    // reaches it through the settings.
    settings.setBubbleStyle(stored);
    EXPECT_NE(controller->appearance().cornerRadius, 0.5);
    stored.size = 0.34;
    settings.setBubbleStyle(stored);
    // The same stored style carries both the new radius and the new size; the size alone is taken
    // over, giving 0.34 × 800 = 272 points.
    EXPECT_NEAR(controller->bubbleSide(), 0.34 * 800, 1e-9);
    controller->hide();
    controller->show(true);
    EXPECT_EQ(controller->appearance().cornerRadius, 0.5) << "picking adopts the stored look again";
}

TEST_F(ControllerTest, AContentAreaThatKeepsTheCentreKeepsThePlaceOnScreen) {
    placeAt({600, 450});
    frames.clear();
    const Rect before = controller->bubbleRect();
    controller->setContentRect(Rect{100, 50, 1000, 800});
    EXPECT_TRUE(frames.empty()) << "the same area again changes nothing";
    controller->setContentRect(Rect{300, 200, 700, 600});
    // The new area still contains (600, 450), so the centre stays and its normalised place is
    // worked out again. Only centres are compared, because the side shrinks with the area's
    // shorter side, from 192 to 0.24 × 600 = 144.
    EXPECT_EQ(controller->bubbleRect().center(), before.center());
    controller->setContentRect(Rect{800, 600, 300, 200});
    // Outside the new area: the default place, 4 % of 200 from the bottom-left.
    EXPECT_NEAR(controller->bubbleRect().minX(), 808, 1e-9);
    EXPECT_NEAR(controller->bubbleRect().minY(), 608, 1e-9);
}

// Checks that a fade-out which has been overtaken cannot hide the panel later, and that hiding the
// picture is a different state from hiding the bubble.
TEST_F(ControllerTest, AFadeOutFollowedAtOnceByAFadeInLeavesThePanelShown) {
    prefs.set(false, false);
    ASSERT_TRUE(controller->panel().isVisible());
    controller->hide();
    ASSERT_TRUE(controller->panel().isVisible()) << "fading out";
    EXPECT_EQ(frames.back(), std::nullopt) << "a hidden bubble reports no frame";
    controller->show(false);
    // Every ticker is ticked past the end of its fade, whichever fade it was made for. If the
    // first fade-out could still complete, the panel would be hidden here.
    for (auto* t : tickers) {
        t->tick(0, 0);
        t->tick(400 * kMs, 400 * kMs);
    }
    EXPECT_TRUE(controller->panel().isVisible()) << "the stale fade-out did not order the panel out";
    EXPECT_EQ(controller->panel().windowOpacity(), 1);
    EXPECT_EQ(frames.back(), controller->bubbleRect());

    controller->setCameraVisible(false, true);
    for (auto* t : tickers) {
        // Tick times go on from the 400 ms used above; the 400 ms between these two ticks let the
        // new fade finish.
        t->tick(500 * kMs, 500 * kMs);
        t->tick(900 * kMs, 900 * kMs);
    }
    EXPECT_FALSE(controller->panel().isVisible()) << "hiding the picture orders the panel out after its fade";
    // The bubble still counts as shown although its panel is gone; what changes is the visible
    // flag in the snapshot.
    EXPECT_TRUE(controller->isShown());
    EXPECT_FALSE(changes.back().second.visible) << "the take hears that the bubble is hidden";
}

TEST_F(ControllerTest, TheBubbleIsAPictureWithNamedActionsForAssistiveTechnology) {
    placeAt({600, 450});
    QAccessibleInterface* bubble = QAccessible::queryAccessibleInterface(&controller->panel().bubbleView());
    ASSERT_TRUE(bubble);
    EXPECT_EQ(bubble->role(), QAccessible::Graphic);
    EXPECT_EQ(bubble->text(QAccessible::Name), "Camera bubble");
    QAccessibleActionInterface* actions = bubble->actionInterface();
    ASSERT_TRUE(actions);
    // The actions are called by name below, so the exact wording and order of this list are part
    // of what is checked.
    EXPECT_EQ(actions->actionNames(),
              (QStringList{"Move to top-left corner", "Move to top-right corner", "Move to bottom-left corner",
                           "Move to bottom-right corner", "Make bigger", "Make smaller", "Frame camera", "Zoom camera in",
                           "Zoom camera out", "Reset camera framing"}));
    actions->doAction("Make bigger");
    // One step adds 0.04 to the size of 0.24, and the new size is stored at once.
    EXPECT_NEAR(controller->layout().size, 0.28, 1e-9);
    EXPECT_NEAR(settings.bubbleStyle().size, 0.28, 1e-9);
    actions->doAction("Move to top-right corner");
    // 4 % of 800 from the top and right edges of the area.
    EXPECT_NEAR(controller->bubbleRect().maxX(), 1100 - 32, 1e-9);
    EXPECT_NEAR(controller->bubbleRect().maxY(), 850 - 32, 1e-9);
    actions->doAction("Zoom camera in");
    EXPECT_NEAR(controller->appearance().framing.zoom, 1.25, 1e-9);
    // An action is a complete zoom in itself and must leave no gesture open that would block later
    // ones.
    EXPECT_FALSE(controller->gesture());
}

// Pinches that another of our windows receives while the pointer is over the bubble.
TEST_F(ControllerTest, PinchesReachingAnotherWindowAreRoutedByWhereTheyBegan) {
    QWidget other;
    other.setGeometry(0, 0, 300, 300);
    other.show();
    const QRectF bubble = *controller->panel().bubbleView().bubbleScreenFrame();
    // One point in the middle of the bubble and one 40 to the right of its edge, at the same
    // height.
    const QPointF over = bubble.center(), beside(bubble.right() + 40, bubble.center().y());
    BubbleGestureForwarder& forwarder = controller->gestures();
    // The event's own positions are left at zero; the pointer's place is handed to forward
    // separately.
    auto event = [&](Qt::NativeGestureType type, double value) {
        return QNativeGestureEvent(type, QPointingDevice::primaryPointingDevice(), 2, QPointF(), QPointF(), QPointF(),
                                   value, QPointF());
    };
    auto send = [&](Qt::NativeGestureType type, double value, QPointF at, const QObject* receiver) {
        QNativeGestureEvent e = event(type, value);
        return forwarder.forward(BubbleGestureForwarder::classify(receiver, &e), at);
    };
    struct Step {
        const char* name;
        Qt::NativeGestureType type;
        double value;
        QPointF at;
        bool taken;
        double zoom;   // the framing's zoom afterwards
    };
    // The steps share one forwarder, and ownership of a pinch is settled where it begins. The
    // changes and the end then follow that decision wherever the pointer is. A change of value v
    // multiplies the zoom by 1 + v: 1 × 1.5 = 1.5, then 1.5 × 1.2 = 1.8. A smart zoom from 1.8
    // goes back to 1, at once because motion is reduced.
    const Step steps[] = {
        {"a pinch that begins beside the bubble is not taken", Qt::BeginNativeGesture, 0, beside, false, 1},
        {"its changes over the bubble are not taken either", Qt::ZoomNativeGesture, 0.5, over, false, 1},
        {"nor its end", Qt::EndNativeGesture, 0, over, false, 1},
        {"a pinch that begins over the bubble is taken", Qt::BeginNativeGesture, 0, over, true, 1},
        {"and zooms the picture", Qt::ZoomNativeGesture, 0.5, over, true, 1.5},
        {"even when the pointer leaves the bubble", Qt::ZoomNativeGesture, 0.2, beside, true, 1.8},
        {"its end is taken and forgotten", Qt::EndNativeGesture, 0, beside, true, 1.8},
        {"a smart zoom over the bubble returns to the whole picture", Qt::SmartZoomNativeGesture, 0, over, true, 1},
        {"a smart zoom beside it is not taken", Qt::SmartZoomNativeGesture, 0, beside, false, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(send(s.type, s.value, s.at, &other), s.taken);
        EXPECT_NEAR(controller->appearance().framing.zoom, s.zoom, 1e-9);
    }
    EXPECT_FALSE(forwarder.routing().ownsPinch);
    // The same event over the same spot is refused when the receiver is the bubble's panel;
    // otherwise one pinch would be handled both by the view and by the forwarder.
    EXPECT_FALSE(send(Qt::BeginNativeGesture, 0, over, &controller->panel()))
        << "the bubble's own gestures are left to its view";
    forwarder.stop();
    EXPECT_FALSE(forwarder.isStarted());
}

}  // namespace
