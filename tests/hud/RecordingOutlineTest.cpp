// The outline round a recorded area: geometry, dash periods, styles by phase, and the
// controller's fades, following and generation rule on a manual clock.

#include "hud/RecordingOutline.h"
#include "hud/RecordingOutlineController.h"
#include "hud/RecordingOutlinePanel.h"
#include "platform/core/ManualScheduler.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/support/FakeFrameTicker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace norvale;
using namespace norvale::RecordingOutline;
using platform::Rect;

namespace {

// The displays meet at x = 1440. Only the second has a top inset, 32, so an area 1080 - 32 = 1048
// high counts as that whole display.
const std::vector<DisplayInfo> kDisplays = {
    {1, "Left", Rect(0, 0, 1440, 900), 1, true, 0},
    {2, "Right", Rect(1440, 0, 1920, 1080), 1, false, 32},
};

}  // namespace

// The frame is in screen coordinates and the path is relative to the frame. For the plain region
// the path runs at 94 + 3 = 97, three points outside the area's edge at 100. Its line of 2 covers
// 96 to 98 and its halo of 4 covers 95 to 99, so a point stays free beside the area. With
// increased contrast the path moves out to 96.5, and the wider halo still ends at 99.
TEST(RecordingOutlineTest, LaysTheLineOutsideTheArea) {
    struct Case {
        const char* name;
        Rect area;
        Shape shape;
        bool contrast;
        // Holds nothing where no outline may be drawn: the area is empty, null or infinite, or
        // matches a display with each edge at most a point off.
        std::optional<Outline> expected;
    };
    const Case cases[] = {
        {"region", Rect(100, 100, 400, 300), Shape::region, false, Outline{Rect(94, 94, 412, 312), Rect(3, 3, 406, 306), 5, 2, 4}},
        {"window", Rect(100, 100, 400, 300), Shape::window, false, Outline{Rect(94, 94, 412, 312), Rect(3, 3, 406, 306), 15, 2, 4}},
        {"window, increased contrast", Rect(100, 100, 400, 300), Shape::window, true,
         Outline{Rect(93, 93, 414, 314), Rect(3.5, 3.5, 407, 307), 15.5, 3, 5}},
        {"a window 10 points wide: half of the line's width", Rect(100, 100, 10, 300), Shape::window, false,
         Outline{Rect(94, 94, 22, 312), Rect(3, 3, 16, 306), 8, 2, 4}},
        {"negative size is standardised", Rect(500, 400, -400, -300), Shape::region, false,
         Outline{Rect(94, 94, 412, 312), Rect(3, 3, 406, 306), 5, 2, 4}},
        {"fractional area: the panel's edges are whole", Rect(100.5, 100.25, 400, 300), Shape::region, false,
         Outline{Rect(94, 94, 413, 313), Rect(3.5, 3.25, 406, 306), 5, 2, 4}},
        {"a whole display", Rect(0, 0, 1440, 900), Shape::region, false, std::nullopt},
        {"a display within a point", Rect(0.5, -0.5, 1440.5, 900), Shape::window, false, std::nullopt},
        {"a display below its top inset", Rect(1440, 0, 1920, 1048), Shape::region, false, std::nullopt},
        {"empty", Rect(100, 100, 0, 300), Shape::region, false, std::nullopt},
        {"null", Rect::null(), Shape::region, false, std::nullopt},
        {"infinite", Rect(0, 0, INFINITY, 10), Shape::region, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(layout(c.area, c.shape, c.contrast, kDisplays), c.expected);
    }
}

TEST(RecordingOutlineTest, PausedDashPeriodsFillThePerimeterExactly) {
    struct Case {
        const char* name;
        Outline outline;
        int periods;
    };
    // The empty display list means no area can match a whole display, so each layout has a value
    // to dereference.
    const Case cases[] = {
        {"region 400 × 300", *layout(Rect(100, 100, 400, 300), Shape::region, false, {}), 142},
        {"window, increased contrast", *layout(Rect(100, 100, 400, 300), Shape::window, true, {}), 93},
        {"narrow window", *layout(Rect(100, 100, 10, 300), Shape::window, false, {}), 63},
        {"tiny region", *layout(Rect(0, 0, 0.1, 0.1), Shape::region, false, {}), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outline& o = c.outline;
        const auto dash = dashPattern(Phase::paused, o);
        ASSERT_TRUE(dash);
        ASSERT_EQ(dash->size(), 2u);
        // Rounding replaces 8r of straight edge at the four corners with a circle of 2πr. For the
        // region that gives 2 * (406 + 306) - 1.717 * 5 = 1415.4. A period of 5 line widths is 10,
        // so 141.5 rounds to 142 periods of about 9.97 each.
        const double perimeter = 2 * (o.path.width() + o.path.height()) - (8 - 2 * std::numbers::pi) * o.cornerRadius;
        // A whole number of periods must close the loop, or a cut dash would show where the path
        // starts and ends. Dash and gap are lengths in points here, not multiples of the line
        // width.
        EXPECT_NEAR(c.periods * ((*dash)[0] + (*dash)[1]), perimeter, 1e-9);
        EXPECT_NEAR((*dash)[0] / (*dash)[1], 1.5, 1e-12) << "dash 3 to gap 2";
        // Stretched by less than half a period either way.
        EXPECT_NEAR((*dash)[0] + (*dash)[1], 5 * o.lineWidth, 5 * o.lineWidth / 2);
        // Only the paused phase is dashed; the other two give no pattern at all, which means a
        // solid line.
        EXPECT_FALSE(dashPattern(Phase::recording, o));
        EXPECT_FALSE(dashPattern(Phase::countdown, o));
    }
}

TEST(RecordingOutlineTest, StylesByPhase) {
    struct Case {
        Phase phase;
        bool contrast;
        Style expected;
    };
    const Case cases[] = {
        {Phase::countdown, false, {Tint::recording, 0.5, 0.25}}, {Phase::countdown, true, {Tint::recording, 0.75, 0.5}},
        {Phase::recording, false, {Tint::recording, 1, 0.25}},   {Phase::paused, false, {Tint::paused, 1, 0.25}},
        {Phase::paused, true, {Tint::paused, 1, 0.5}},
    };
    for (const Case& c : cases) {
        // Contrast adds 0 or 1 to an even number, so each pair of phase and contrast gets its own
        // trace number.
        SCOPED_TRACE(static_cast<int>(c.phase) * 2 + c.contrast);
        EXPECT_EQ(style(c.phase, c.contrast), c.expected);
    }
}

namespace {

// The scheduler and preferences are declared before the controller because members are built in
// that order and its constructor takes both. Time moves only when a test advances the scheduler,
// so a fade stays unfinished until then.
class OutlineControllerTest : public ::testing::Test {
protected:
    platform::ManualScheduler scheduler;
    platform::FakeAccessibilityPrefs prefs;
    RecordingOutlineController controller{scheduler, prefs, [] { return kDisplays; },
                                          std::make_unique<norvale::testing::FakeFrameTicker>()};
    const Rect area{100, 100, 400, 300};
};

}  // namespace

TEST_F(OutlineControllerTest, ShowsFadesAndHidesWithTheGenerationRule) {
    controller.show(area, Shape::region, Phase::countdown);
    EXPECT_TRUE(controller.isOrderedIn());
    EXPECT_EQ(controller.alpha(), 1);
    EXPECT_TRUE(controller.panel().isVisible());

    // Off screen: invisible but still ordered in, also after the fade's time.
    controller.setAreaOnScreen(false);
    scheduler.advanceSeconds(1);
    EXPECT_EQ(controller.alpha(), 0);
    EXPECT_TRUE(controller.isOrderedIn());
    controller.setAreaOnScreen(true);
    // Read without advancing the clock: the new alpha must be reported as soon as the area
    // returns.
    EXPECT_EQ(controller.alpha(), 1);

    // hide() then show() at once: the fade-out's completion must not order the panel out.
    controller.hide();
    controller.show(area, Shape::region, Phase::recording);
    // Long enough for the completion of the abandoned fade-out to come due, so a stale one would
    // be caught here.
    scheduler.advanceSeconds(1);
    EXPECT_TRUE(controller.isOrderedIn());
    EXPECT_EQ(controller.alpha(), 1);

    controller.hide();
    EXPECT_TRUE(controller.isOrderedIn()) << "ordered out only when the fade completes";
    // Advances by exactly the fade's length, so a completion due at that very moment has to run.
    scheduler.advanceSeconds(RecordingOutlineController::kFadeSeconds);
    EXPECT_FALSE(controller.isOrderedIn());
    EXPECT_FALSE(controller.panel().isVisible());

    // Calls while hidden are ignored.
    const uint64_t generation = controller.fadeGeneration();
    controller.update(Rect(0, 0, 50, 50));
    controller.setAreaOnScreen(false);
    controller.hide();
    // The panel looks the same whether or not a call was ignored, so the unchanged generation is
    // what shows that none of the three started another fade.
    EXPECT_EQ(controller.fadeGeneration(), generation);
}

// The panel stays ordered in although there is no outline, so a later update can make it visible
// without another show.
TEST_F(OutlineControllerTest, AWholeDisplayDrawsNothingAndStaysAtAlphaZero) {
    controller.show(Rect(0, 0, 1440, 900), Shape::region, Phase::recording);
    EXPECT_FALSE(controller.outline());
    EXPECT_TRUE(controller.isOrderedIn());
    EXPECT_EQ(controller.alpha(), 0);
    scheduler.advanceSeconds(1);
    EXPECT_TRUE(controller.isOrderedIn());
    controller.update(area);   // the area shrank to a region: drawn now
    EXPECT_EQ(controller.alpha(), 1);
}

TEST_F(OutlineControllerTest, FollowsTheAreaRetracingOnlyWhenItsSizeChanges) {
    controller.show(area, Shape::window, Phase::recording);
    // Counted after show, so that the first trace is left out of the comparisons below.
    const int traces = controller.panel().traceCount();
    // A move by whole points shifts the frame from (94, 94) to (97, 92) and leaves the path inside
    // it unchanged, so the traced line can be reused.
    controller.update(area.offsetBy(3, -2));
    EXPECT_EQ(controller.panel().traceCount(), traces);
    EXPECT_EQ(controller.outline()->frame, Rect(97, 92, 412, 312));
    // Same origin as after the move but 20 points wider, which must cost exactly one new trace.
    controller.update(Rect(103, 98, 420, 300));
    EXPECT_EQ(controller.panel().traceCount(), traces + 1);
}

TEST_F(OutlineControllerTest, PhaseAndContrastChangesRestyleAtOnce) {
    controller.show(area, Shape::region, Phase::recording);
    EXPECT_FALSE(controller.panel().dash());
    controller.setPhase(Phase::paused);
    ASSERT_TRUE(controller.panel().dash());
    EXPECT_EQ(controller.panel().dash(), dashPattern(Phase::paused, *controller.outline()));
    controller.setPhase(Phase::recording);
    EXPECT_FALSE(controller.panel().dash());

    controller.setPhase(Phase::paused);
    // The second flag is increased contrast. Nothing else is called on the controller, so the
    // change of preference alone must bring a new layout, trace and dash pattern. The line grows
    // from 2 to 3, which also lengthens the dash period from about 10 to about 15.
    prefs.set(false, true);
    EXPECT_EQ(controller.outline()->lineWidth, 3);
    EXPECT_EQ(controller.outline()->haloLineWidth, 5);
    EXPECT_EQ(controller.panel().traced(), controller.outline());
    EXPECT_EQ(controller.panel().dash(), dashPattern(Phase::paused, *controller.outline()));
}

TEST_F(OutlineControllerTest, ReducedMotionOrdersOutAtOnce) {
    // The first flag is reduced motion; it is set before show so that hide already finds it.
    prefs.set(true, false);
    controller.show(area, Shape::region, Phase::recording);
    controller.hide();
    EXPECT_FALSE(controller.isOrderedIn());
    // The clock never moves in this test, so an empty queue proves that hide left no completion
    // behind to act on a later show.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}
