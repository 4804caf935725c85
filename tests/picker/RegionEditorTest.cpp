/*
 * Checks the geometry behind drawing, moving and resizing a capture region: size limits, aspect
 * ratios, snapping, hit-testing and the place of the accessory beside it. Most tests call static
 * functions with tables of exact results. The others set a gesture on an editor and drag it, since
 * an interaction has to be in place before a drag can act on it. Coordinates are in points with y
 * up, so a rectangle's origin is its bottom-left corner. The last test runs random gestures and
 * checks the limits after each drag.
 */
#include "picker/RegionEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace norvale;
using platform::Point;
using platform::Rect;
using platform::Size;

namespace {

const Rect kDisplay(0, 0, 1920, 1080);
// Width over height, the form in which every ratio is passed here.
constexpr double kWide = 16.0 / 9.0;

// A press that has not become a drawing yet. Display 7 is an arbitrary identifier, which the first
// test expects to reach the editor once the drawing starts.
RegionEditor pendingAt(Point anchor, Rect bounds = kDisplay) {
    RegionEditor editor;
    editor.interaction = RegionEditor::Pending{anchor, 7, bounds};
    return editor;
}

}  // namespace

TEST(RegionEditorTest, DrawingPassesTheThresholdThenGrowsFromTheAnchor) {
    RegionEditor editor = pendingAt({100, 100});
    editor.rect = Rect(500, 500, 80, 80);
    editor.drag({102.9, 100}, std::nullopt, std::nullopt);
    EXPECT_EQ(editor.rect, Rect(500, 500, 80, 80)) << "2.9 points is below the threshold";
    EXPECT_TRUE(std::holds_alternative<RegionEditor::Pending>(*editor.interaction));

    // The threshold is inclusive: exactly 3 points starts the drawing. Only now are the display
    // and its bounds taken over from the pending press, so a mere click leaves the old region
    // untouched.
    editor.drag({103, 100}, std::nullopt, std::nullopt);
    EXPECT_EQ(editor.interaction, RegionEditor::Interaction(RegionEditor::Drawing{{100, 100}}));
    EXPECT_EQ(editor.displayID, 7u);
    EXPECT_EQ(editor.bounds, kDisplay);
    // The pointer spans just 3 × 0 points, so both sides are raised to the 64-point minimum.
    EXPECT_EQ(editor.rect, Rect(100, 100, 64, 64)) << "at 3 points a minimum-size rectangle replaces the old one";
}

TEST(RegionEditorTest, DrawnRectangles) {
    struct Case {
        const char* name;
        Point anchor;
        Point pointer;
        std::optional<double> ratio;
        Rect expected;
    };
    // With a ratio, the extent that needs the larger rectangle decides: 400 right asks for 400 ÷
    // 16 × 9 = 225 high, more than the 50 dragged. A 64-point height needs 113.8, rounded to 114.
    // Edges are rounded, not sizes: 10.5 and 110.2 become 11 and 110, so the width is 99.
    const Case cases[] = {
        {"free, down and left", {500, 500}, {300, 350}, std::nullopt, {300, 350, 200, 150}},
        {"stops at the display's corner", {1800, 1000}, {2500, 1500}, std::nullopt, {1800, 1000, 120, 80}},
        {"30 points from the right edge: 64 wide, pushed left of the anchor", {1890, 500}, {1900, 500}, std::nullopt,
         {1856, 500, 64, 64}},
        {"16:9, 400 right and 50 up", {100, 100}, {500, 150}, kWide, {100, 100, 400, 225}},
        {"16:9, the taller extent decides", {100, 100}, {150, 325}, kWide, {100, 100, 400, 225}},
        {"16:9, short drag keeps the 64-point side", {100, 100}, {110, 104}, kWide, {100, 100, 114, 64}},
        {"square towards the bottom-left", {400, 400}, {300, 250}, 1.0, {250, 250, 150, 150}},
        {"edges rounded half away from zero", {10.5, 10.5}, {110.2, 210.5}, std::nullopt, {11, 11, 99, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RegionEditor::drawnRect(c.anchor, c.pointer, c.ratio, kDisplay), c.expected);
    }
}

TEST(RegionEditorTest, ClampAndFit) {
    EXPECT_EQ(RegionEditor::clamp({-100, -100, 3000, 2000}, kDisplay), kDisplay) << "shrunk to the display";
    // The size fits and is kept; the origin moves to 1920 − 400 = 1520 and up to 0.
    EXPECT_EQ(RegionEditor::clamp({1800, -50, 400, 300}, kDisplay), Rect(1520, 0, 400, 300));

    struct Case {
        const char* name;
        Rect rect;
        std::optional<double> ratio;
        Rect expected;
    };
    // Refitting 800 × 500 to 16:9 keeps the area of 400000, giving about 843.3 × 474.3 around
    // (500, 350). The edges 78.4 and 921.6 round to 78 and 922, hence the width of 844. A width of
    // 801 asks for a height of 450.6, less than a point from 450, so that rectangle is left alone.
    const Case cases[] = {
        {"free leaves it", {100, 100, 800, 451}, std::nullopt, {100, 100, 800, 451}},
        {"16:9 exact", {100, 100, 800, 450}, kWide, {100, 100, 800, 450}},
        {"16:9 within the one-point tolerance", {100, 100, 801, 450}, kWide, {100, 100, 801, 450}},
        {"16:9 refit keeps area and centre", {100, 100, 800, 500}, kWide, {78, 113, 844, 474}},
        {"square of 400 × 100 becomes 200 × 200", {100, 100, 400, 100}, 1.0, {200, 50, 200, 200}},
        {"square never below 64", {100, 100, 50, 20}, 1.0, {93, 78, 64, 64}},
        {"square capped by the display's height", {0, 0, 1920, 1080}, 1.0, {420, 0, 1080, 1080}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RegionEditor::fit(c.rect, c.ratio, kDisplay), c.expected);
    }
}

TEST(RegionEditorTest, HitTestPrefersCornersThenEdgesThenInside) {
    const Rect r(100, 100, 400, 300);
    // Its sides are 600 long, so there are stretches far from both the corner and the middle
    // handles where the edge itself must be hit.
    const Rect tall(100, 100, 200, 600);
    using H = RegionHandle;
    struct Case {
        const char* name;
        Rect rect;
        Point point;
        // Empty means a miss, while a Hit without a handle means the inside, which moves the
        // region.
        std::optional<RegionEditor::Hit> expected;
    };
    // Handles reach outside the rectangle: (300, 408) is 8 points above the top edge but near its
    // middle handle. (94, 180) is 6 points outside the left edge, 70 from the middle handle and 80
    // from the corner, so it misses.
    const Case cases[] = {
        {"9 points from the top-left corner", r, {109, 400}, RegionEditor::Hit{H::topLeft}},
        {"corner wins over the edge it lies on", r, {500, 95}, RegionEditor::Hit{H::bottomRight}},
        {"top handle in the middle of the top edge", r, {300, 408}, RegionEditor::Hit{H::top}},
        {"4 inside the left edge, 40 above the corner", tall, {104, 140}, RegionEditor::Hit{H::left}},
        {"near the right edge", tall, {296, 600}, RegionEditor::Hit{H::right}},
        {"near the bottom edge", r, {200, 104}, RegionEditor::Hit{H::bottom}},
        {"the middle moves", r, {300, 250}, RegionEditor::Hit{}},
        {"outside", r, {700, 700}, std::nullopt},
        {"6 points outside an edge, far from handles", r, {94, 180}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RegionEditor::hit(c.point, c.rect), c.expected);
    }
}

TEST(RegionEditorTest, SnappingTakesTheNearestLineWithinEightPoints) {
    const std::vector<double> lines = {100, 300};
    EXPECT_EQ(RegionEditor::snap(107, lines), 100);
    // Eight points is still within reach; at nine the value comes back unchanged.
    EXPECT_EQ(RegionEditor::snap(108, lines), 100);
    EXPECT_EQ(RegionEditor::snap(109, lines), 109);
    EXPECT_EQ(RegionEditor::snap(200, {191, 209}), 200) << "neither within reach";
    EXPECT_EQ(RegionEditor::snap(104, {108, 100}), 108) << "the first of equally near lines";
    EXPECT_EQ(RegionEditor::snap(50, {}), 50);

    EXPECT_EQ(RegionEditor::snapDelta(103, 295, lines), -3) << "the smaller correction wins";
    // The first edge sits on 100 and needs no correction. That zero is not taken as the smallest
    // one, so the second edge still moves from 305 to 300.
    EXPECT_EQ(RegionEditor::snapDelta(100, 305, lines), -5) << "an edge already on a line does not stop the other";
    EXPECT_EQ(RegionEditor::snapDelta(150, 250, lines), 0);

    // Each rectangle adds its two edges per axis in input order: 10 and 10 + 30 = 40 for x, 20 and
    // 20 + 40 = 60 for y, followed by the display's own edges.
    const auto targets = RegionEditor::snapTargets({{10, 20, 30, 40}, kDisplay});
    EXPECT_EQ(targets.x, (std::vector<double>{10, 40, 0, 1920}));
    EXPECT_EQ(targets.y, (std::vector<double>{20, 60, 0, 1080}));

    // A moved region: its edges snap, not the pointer.
    RegionEditor editor;
    editor.displayID = 7;
    editor.bounds = kDisplay;
    editor.rect = Rect(200, 200, 100, 100);
    // Holds the press point and the rectangle as it was at the press; both drags below are
    // measured from these.
    editor.interaction = RegionEditor::Moving{{250, 250}, *editor.rect};
    const RegionEditor::SnapLines windowEdges{{400, 600}, {}};
    // The pointer moved 93, so the region would span 293–393. Its right edge is 7 short of 400,
    // and the whole region shifts to 300.
    editor.drag({343, 250}, std::nullopt, windowEdges);
    EXPECT_EQ(editor.rect, Rect(300, 200, 100, 100)) << "right edge 7 points from a window edge jumps onto it";
    // Measured from the press again, 91 points give 291–391, and 9 is out of reach. The earlier
    // snap leaves no trace, since the move does not build on the last rectangle.
    editor.drag({341, 250}, std::nullopt, windowEdges);
    EXPECT_EQ(editor.rect, Rect(291, 200, 100, 100)) << "9 points away it stays";
}

TEST(RegionEditorTest, ResizingByHandles) {
    const Rect o(100, 300, 400, 225);
    using H = RegionHandle;
    struct Case {
        const char* name;
        H handle;
        Point pointer;
        std::optional<double> ratio;
        Rect expected;
    };
    // The original spans x 100–500, y 300–525, and the side or corner opposite the handle stays
    // fixed. Dragging the right edge to x = 50 leaves 50 points left of 100, raised to 64, so the
    // region starts at 36. An edge handle ignores the pointer's other coordinate; with a ratio the
    // other side grows about its middle, as 800 × 450 does around y = 412.5.
    const Case cases[] = {
        {"top-right corner draws from the bottom-left", H::topRight, {600, 700}, std::nullopt, {100, 300, 500, 400}},
        {"bottom-left corner past the opposite one", H::bottomLeft, {800, 900}, std::nullopt, {500, 525, 300, 375}},
        {"right edge keeps the height", H::right, {900, 0}, std::nullopt, {100, 300, 800, 225}},
        {"right edge dragged past the left edge flips, 64 wide", H::right, {50, 400}, std::nullopt, {36, 300, 64, 225}},
        {"top edge stops at the display", H::top, {0, 5000}, std::nullopt, {100, 300, 400, 780}},
        {"16:9 right edge grows the height about the middle", H::right, {900, 0}, kWide, {100, 188, 800, 450}},
        {"square bottom edge", H::bottom, {0, 225}, 1.0, {150, 225, 300, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RegionEditor::resized(o, c.handle, c.pointer, c.ratio, kDisplay), c.expected);
    }
}

TEST(RegionEditorTest, AccessoryOriginPrefersBelowThenAboveAndAvoidsTheControlBar) {
    // Lower than the full display's 1080, so the accessory must keep to this area rather than to
    // the display.
    const Rect visible(0, 0, 1920, 1050);
    const Size size{300, 40};
    struct Case {
        const char* name;
        Rect region;
        std::optional<Rect> avoiding;
        Point expected;
    };
    // Centred on the region: 800 − 150 = 650. Below, y is 300 − 12 − 40 = 248; above, 700 + 12 =
    // 712. The bar grown by 12 covers x 588–1012, y 218–282, which cuts into the place below, so
    // the one above is taken. At the right side, x is limited to 1920 − 12 − 300 = 1608.
    const Case cases[] = {
        {"below", {400, 300, 800, 400}, std::nullopt, {650, 248}},
        {"above when the region touches the bottom", {400, 0, 800, 400}, std::nullopt, {650, 412}},
        {"inside at the bottom when neither fits", {400, 0, 800, 1050}, std::nullopt, {650, 12}},
        {"next candidate when the bar (grown by 12) is in the way", {400, 300, 800, 400},
         Rect(600, 230, 400, 40), {650, 712}},
        {"bar far away changes nothing", {400, 300, 800, 400}, Rect(1500, 900, 300, 40), {650, 248}},
        {"kept 12 inside the right side", {1800, 500, 100, 100}, std::nullopt, {1608, 448}},
        {"rounded half away from zero", {400.5, 300, 800, 400}, std::nullopt, {651, 248}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RegionEditor::accessoryOrigin(c.region, size, visible, c.avoiding, 12), c.expected);
    }
}

// Whatever the pointer does, a region has whole-point edges, stays on its display, and keeps
// each side at least 64 points (or the display's size, when that is smaller).
TEST(RegionEditorTest, RandomGesturesKeepRegionsWholeInsideAndLargeEnough) {
    // A fixed seed, so a failing trial can be run again with the same gestures.
    std::mt19937 rng(20261216);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    const std::optional<double> ratios[] = {std::nullopt, kWide, 4.0 / 3.0, 1.0};
    for (int trial = 0; trial < 2000; ++trial) {
        const std::optional<double> ratio = ratios[trial % 4];
        // Displays with ratios stay large enough for a 64-point short side at every ratio.
        const double minSide = ratio ? 120 : 20;
        // Whole numbers, because a region clamped to a fractional display edge could not keep
        // whole-point edges.
        const Rect bounds(std::round(uniform(-3000, 3000)), std::round(uniform(-2000, 2000)),
                          std::round(uniform(minSide, 2600)), std::round(uniform(minSide, 1600)));
        // Despite the name, the point may lie up to 200 points outside the display, so clamping is
        // exercised too.
        auto inside = [&] { return Point{uniform(bounds.minX() - 200, bounds.maxX() + 200), uniform(bounds.minY() - 200, bounds.maxY() + 200)}; };
        std::optional<RegionEditor::SnapLines> snap;
        // Every third trial snaps. As 3 and 4 share no factor, each ratio is tried both with and
        // without snapping.
        if (trial % 3 == 0) {
            snap = RegionEditor::SnapLines{};
            for (int i = 0; i < 6; ++i) {
                snap->x.push_back(std::round(uniform(bounds.minX(), bounds.maxX())));
                snap->y.push_back(std::round(uniform(bounds.minY(), bounds.maxY())));
            }
        }
        RegionEditor editor;
        editor.interaction = RegionEditor::Pending{inside(), 1, bounds};
        for (int gesture = 0; gesture < 4; ++gesture) {
            for (int step = 0; step < 5; ++step) {
                editor.drag(inside(), ratio, snap);
                // No region exists until a drag passes the drawing threshold.
                if (!editor.rect) continue;
                const Rect r = *editor.rect;
                SCOPED_TRACE(testing::Message() << "trial " << trial << " gesture " << gesture << " rect " << r.origin.x
                                                << "," << r.origin.y << " " << r.width() << "×" << r.height());
                for (double edge : {r.minX(), r.maxX(), r.minY(), r.maxY()}) ASSERT_EQ(edge, std::round(edge));
                ASSERT_TRUE(r.minX() >= bounds.minX() && r.maxX() <= bounds.maxX());
                ASSERT_TRUE(r.minY() >= bounds.minY() && r.maxY() <= bounds.maxY());
                // A display narrower than 64 points cannot hold the minimum, so its own width
                // becomes the limit there.
                ASSERT_GE(r.width(), std::min(64.0, bounds.width()));
                ASSERT_GE(r.height(), std::min(64.0, bounds.height()));
            }
            // The next press moves, resizes or draws anew, as the picker state would start it.
            if (!editor.rect) continue;
            const Point press = inside();
            if (auto hit = RegionEditor::hit(press, *editor.rect)) {
                if (hit->handle) {
                    editor.interaction = RegionEditor::Resizing{*hit->handle, *editor.rect};
                } else {
                    editor.interaction = RegionEditor::Moving{press, *editor.rect};
                }
            } else if (gesture % 2 == 0) {
                // Random presses rarely land near a handle, so half of the misses start a resize
                // anyway, with the trial and gesture numbers stepping through the eight handles.
                const RegionHandle handle = kAllRegionHandles[static_cast<size_t>(trial + gesture) % 8];
                editor.interaction = RegionEditor::Resizing{handle, *editor.rect};
            } else {
                // The old rectangle stays in the editor until the new drawing passes its
                // threshold, so the checks above cover it during that time as well.
                editor.interaction = RegionEditor::Pending{press, 1, bounds};
            }
        }
    }
}
