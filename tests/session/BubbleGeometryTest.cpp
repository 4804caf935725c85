/*
 * Checks where a bubble may stand and what it snaps to, its outline, and the frames of the panel
 * and framing bar around it. Points and rectangles have y growing upwards, while a layout's centre
 * is a fraction of the content measured from the top, so the two must not be mixed. Sizes are
 * fractions of the content's shorter side. Most expected values follow from half the bubble's side
 * plus a margin, applied to each axis separately.
 */
#include "session/BubbleGeometry.h"
#include "session/BubbleLayout.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace norvale;
using namespace norvale::BubbleGeometry;
using platform::Point;
using platform::Rect;

TEST(BubbleLayoutTest, KeepsTheBubbleInsideItsContent) {
    const Rect content(0, 0, 1000, 500);
    struct Case { const char* name; BubbleLayout layout; Point center; double size; };
    // In 1000 × 500 content, size 0.24 is 120 points, so the centre must stay 60 points from the
    // edges: 0.06 of the width but 0.12 of the height. The offset row gives fractions relative to
    // the content, so its origin does not show in them. Content without width has no usable
    // fraction, and the centre falls back to the middle.
    const Case cases[] = {
        {"default placement: bottom left", BubbleLayout(content, 0.24), {0.08, 0.84}, 0.24},
        {"centre (0, 0): pushed in to touch the top-left corner", BubbleLayout(content, {0, 0}, 0.24), {0.06, 0.12}, 0.24},
        {"oversized", BubbleLayout(content, {0.5, 0.5}, 0.9), {0.5, 0.5}, 0.45},
        {"not finite size", BubbleLayout(content, {0.5, 0.5}, NAN), {0.5, 0.5}, 0.24},
        {"zero-width content", BubbleLayout(Rect(10, 10, 0, 500), {0.1, 0.9}, 0.24), {0.5, 0.5}, 0.24},
        {"offset content", BubbleLayout(Rect(100, 200, 1000, 500), {1, 1}, 0.2), {0.95, 0.9}, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.layout.center.x, c.center.x, 1e-12);
        EXPECT_NEAR(c.layout.center.y, c.center.y, 1e-12);
        EXPECT_EQ(c.layout.size, c.size);
    }
    const BubbleLayout defaults(content, 0.24);
    // The fraction 0.84 from the top leaves 0.16 · 500 = 80 points from the bottom, which is half
    // the side plus a margin of 20.
    EXPECT_NEAR(defaults.centerPoint().x, 80, 1e-9);
    EXPECT_NEAR(defaults.centerPoint().y, 80, 1e-9);

    BubbleLayout layout(content, {0.5, 0.5}, 0.24);
    // The calls below build on one another: this one leaves a side of 0.12 · 500 = 60, so the next
    // move stops 30 points from the edges.
    layout.setSide(30, {500, 250});
    EXPECT_EQ(layout.size, 0.12) << "30 / 500 is below the smallest size";
    layout.moveCenter({2000, -50});
    EXPECT_NEAR(layout.centerPoint().x, 1000 - 30, 1e-9);
    EXPECT_NEAR(layout.centerPoint().y, 30, 1e-9);
    layout.setSize(0.45);   // grows near the corner: pushed inward
    EXPECT_NEAR(layout.centerPoint().x, 1000 - 112.5, 1e-9);
    EXPECT_NEAR(layout.centerPoint().y, 112.5, 1e-9);
    EXPECT_TRUE(content.contains(layout.bubbleRect().origin));
}

TEST(BubbleGeometryTest, ClampsAndSnaps) {
    const Rect rect(0, 0, 1000, 500);
    // Half of 120 is 60, so x is limited to 60..940 and y to 60..440.
    EXPECT_EQ(clampCenter({-10, 700}, 120, rect), (Point{60, 440}));
    EXPECT_EQ(clampCenter({300, 10}, 600, rect), (Point{300, 250})) << "an axis too short: its middle";

    // The targets are inset by half the side plus 4% of the shorter side: 60 + 20 = 80 here, and
    // 50 + 40 = 90 in the square below.
    const auto targets = snapTargets(120, rect);
    const Point expected[] = {{80, 420}, {500, 420}, {920, 420}, {80, 250}, {920, 250}, {80, 80}, {500, 80}, {920, 80}};
    for (size_t i = 0; i < targets.size(); ++i) {
        EXPECT_EQ(targets[i].anchor, kAllAnchors[i]);
        EXPECT_EQ(targets[i].center, expected[i]);
    }
    EXPECT_EQ(BubbleLayout(rect, 0.24).centerPoint(), targets[5].center) << "the default is the bottom-left target";

    // Square content, side 100: inset 90, so top (500, 910), left (90, 500), topLeft (90, 910).
    const Rect square(0, 0, 1000, 1000);
    struct Case { const char* name; Point point; double within; std::optional<Anchor> anchor; };
    // The reach is inclusive, as the first row is exactly 205 from both candidates. In the second
    // row top and left are both about 325.7 away, while topLeft, at about 438, is beyond the reach
    // of 330, so the corner preference plays no part.
    const Case cases[] = {
        {"equally far from top and topLeft: corners first", {295, 910}, 205, Anchor::topLeft},
        {"only top and left, equally far: earlier anchor", {400, 600}, 330, Anchor::top},
        {"nothing in reach", {500, 500}, 50, std::nullopt},
        {"nearest of several", {880, 120}, 1000, Anchor::bottomRight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto target = nearestSnapTarget(c.point, 100, square, c.within);
        EXPECT_EQ(target ? std::optional(target->anchor) : std::nullopt, c.anchor);
    }
}

TEST(BubbleGeometryTest, EdgeSnapAndCorners) {
    const Rect screen(0, 0, 1000, 500);   // threshold 8 + 20 = 28
    struct Snap { const char* name; Rect bubble; std::pair<int, int> edges; };
    // The pair holds the horizontal and the vertical edge: -1 for left or bottom, 1 for right or
    // top, 0 for none. The first row's gap of 28 equals the threshold and still snaps, while 29
    // does not.
    const Snap snaps[] = {
        {"bottom-left corner", Rect(10, 28, 100, 100), {-1, -1}},
        {"right edge, middle", Rect(880, 200, 100, 100), {1, 0}},
        {"top edge", Rect(400, 380, 100, 100), {0, 1}},
        {"just out of reach", Rect(29, 250, 100, 100), {0, 0}},
    };
    for (const Snap& s : snaps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(edgeSnap(s.bubble, screen), s.edges);
    }

    const Rect bubble(0, 0, 100, 100);   // reach min(30, 10 + 16) = 26
    struct Hit { const char* name; Point point; std::optional<Anchor> corner; };
    const Hit hits[] = {
        {"20 from the left and the top", {20, 80}, Anchor::topLeft},
        {"27 from both", {27, 73}, std::nullopt},
        {"on the maximum x edge", {100, 50}, std::nullopt},
        {"bottom right", {90, 5}, Anchor::bottomRight},
        {"outside", {-1, 50}, std::nullopt},
    };
    for (const Hit& h : hits) {
        SCOPED_TRACE(h.name);
        EXPECT_EQ(corner(h.point, bubble, 10), h.corner);
    }
    // An empty bubble has no corners, even for a point close to it.
    EXPECT_EQ(corner({5, 5}, Rect(0, 0, 0, 0), 10), std::nullopt);
}

TEST(BubbleGeometryTest, CornerInsetFollowsTheOutline) {
    // The inset is exactly the side divided by 2^17, which is what a search that keeps halving its
    // interval leaves when no tested point is outside. It is tiny but not zero.
    EXPECT_EQ(cornerInset(200, 0), 200.0 / (1 << 17)) << "a square: every tested point is inside";
    EXPECT_EQ(cornerInset(0, 0.3), 0);
    EXPECT_EQ(cornerInset(200, NAN), 0);
    double previous = cornerInset(200, 0);
    for (double r : {0.05, 0.1, 0.22, 0.35, 0.5}) {
        SCOPED_TRACE(r);
        const double inset = cornerInset(200, r);
        EXPECT_GT(inset, previous);
        // The outline's diagonal point of the corner curve |x|^4 + |y|^4 = 1.
        EXPECT_NEAR(inset, r * 200 * (1 - std::pow(2.0, -0.25)), 0.05);
        previous = inset;
    }
    // Radii above 0.5 act like 0.5, where the curves of neighbouring corners already meet.
    EXPECT_EQ(cornerInset(200, 0.8), cornerInset(200, 0.5));
    // The outline spans the whole square and reaches the edges' middles.
    const QPainterPath path = outline(200, 0.22);
    EXPECT_EQ(path.boundingRect(), QRectF(0, 0, 200, 200));
    EXPECT_TRUE(path.contains(QPointF(100, 1)));
    // This corner point lies well outside the curve, which crosses the diagonal about 7 points in.
    EXPECT_FALSE(path.contains(QPointF(1, 1)));
}

TEST(BubbleGeometryTest, PanelAndFramingBarFrames) {
    const Rect bubble(100, 100, 200, 200);
    BubbleShadow shadow;
    // The default shadow needs 42 points around the 200-point bubble, and without a shadow a
    // margin of 2 remains.
    EXPECT_EQ(panelFrame(bubble, shadow), Rect(58, 58, 284, 284));
    shadow.enabled = false;
    EXPECT_EQ(panelFrame(bubble, shadow), Rect(98, 98, 204, 204));
    // Framing: 200 + 2 × 80 + 4 = 364 beats the panel's 284.
    EXPECT_EQ(framingPanelOrigin(bubble, BubbleShadow{}), (Point{18, 18}));

    const platform::Size bar{240, 40};
    struct Case { const char* name; Rect bubble; Rect screen; Rect frame; };
    // The bar sits 12 points below the bubble, at 300 - 12 - 40 = 248. From a bubble at y 20 it
    // would start at -32, so it moves above, to 220 + 12 = 232. A screen 250 high cannot hold it
    // there either, since it would end at 272, and it stays below. Horizontally it is centred and
    // then pushed inside the screen, unless it is wider than the screen.
    const Case cases[] = {
        {"room below", Rect(400, 300, 200, 200), Rect(0, 0, 1000, 800), Rect(380, 248, 240, 40)},
        {"near the bottom: above", Rect(400, 20, 200, 200), Rect(0, 0, 1000, 800), Rect(380, 232, 240, 40)},
        {"too short for above: stays below", Rect(400, 20, 200, 200), Rect(0, 0, 1000, 250), Rect(380, -32, 240, 40)},
        {"pushed in from the left", Rect(-50, 300, 100, 100), Rect(0, 0, 1000, 800), Rect(0, 248, 240, 40)},
        {"pushed in from the right", Rect(950, 300, 100, 100), Rect(0, 0, 1000, 800), Rect(760, 248, 240, 40)},
        {"bar wider than the screen: centred on the bubble", Rect(50, 300, 100, 100), Rect(0, 0, 200, 800),
         Rect(-20, 248, 240, 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(framingBarFrame(bar, c.bubble, c.screen), c.frame);
    }
}
