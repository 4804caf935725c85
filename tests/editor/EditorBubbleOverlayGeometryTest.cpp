// The editor overlay's geometry in its y-up space: the picture and the bubble placed as the
// player view and the compositor place them, the camera still laid so its crop fills the
// bubble (mirrored too), the framing area's reach, and the move, resize, pan and zoom steps of
// the gestures.

#include "editor/EditorBubbleOverlayGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace norvale {
namespace {

namespace G = EditorBubbleOverlayGeometry;
using BubbleGeometry::Anchor;
using platform::Point;
using platform::Rect;
using platform::Size;

// Default tolerance for results that come from a few direct operations. Checks that pass through
// the camera mapping use 1e-6 instead, because the value goes through several divisions and
// additions first.
constexpr double kEps = 1e-9;

// Compares the low corner and the size separately, so a shifted rectangle and a wrongly sized one
// fail on different lines.
void expectRect(const Rect& actual, const Rect& expected, double eps = kEps) {
    EXPECT_NEAR(actual.minX(), expected.minX(), eps);
    EXPECT_NEAR(actual.minY(), expected.minY(), eps);
    EXPECT_NEAR(actual.width(), expected.width(), eps);
    EXPECT_NEAR(actual.height(), expected.height(), eps);
}

void expectPoint(Point actual, Point expected, double eps = kEps) {
    EXPECT_NEAR(actual.x, expected.x, eps);
    EXPECT_NEAR(actual.y, expected.y, eps);
}

TEST(EditorBubbleOverlayGeometryTest, PlacesThePictureAndTheBubble) {
    struct Case {
        const char* name;
        Size content;
        Rect bounds;
        Rect expected;
    };
    // The smaller of the two scales wins. For 1920 × 1080 in 800 × 600 these are 0.417 and 0.556,
    // so the picture is 800 × 450 and the spare 150 points split into 75 below and above. For 1440
    // × 1080 in 1600 × 900 the height decides: 1200 wide, 200 left over on each side. An empty
    // content size must give an empty rectangle.
    const Case cases[] = {
        {"wide picture letterboxed top and bottom", {1920, 1080}, {0, 0, 800, 600}, {0, 75, 800, 450}},
        {"narrow picture pillarboxed", {1440, 1080}, {0, 0, 1600, 900}, {200, 0, 1200, 900}},
        {"no content size", {0, 0}, {0, 0, 800, 600}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRect(G::contentRect(c.content, c.bounds), c.expected);
    }

    struct BubbleCase {
        const char* name;
        std::optional<BubblePlacement> placement;
        Rect content;
        std::optional<Rect> expected;
    };
    const Rect content(0, 75, 800, 450);
    // The size is a fraction of the content's height: 0.24 × 450 = 108, so a bubble centred on
    // (400, 300) starts at 346, 246. The placement's centre counts y downwards while the rectangle
    // counts it upwards, so a centre of (0, 0) means the top-left corner: the content's top is 75
    // + 450 = 525, and the bubble kept inside starts at 525 - 108 = 417.
    const BubbleCase bubbles[] = {
        {"centred, default size", BubblePlacement{{0.5, 0.5}, 0.24, {}}, content, Rect(346, 246, 108, 108)},
        {"too large a size draws at 45 %", BubblePlacement{{0.5, 0.5}, 0.9, {}}, content,
         Rect(400 - 101.25, 300 - 101.25, 202.5, 202.5)},
        {"too small a size draws at 12 %", BubblePlacement{{0.5, 0.5}, 0.01, {}}, content, Rect(373, 273, 54, 54)},
        {"a size that is not a number draws at 24 %", BubblePlacement{{0.5, 0.5}, NAN, {}}, content, Rect(346, 246, 108, 108)},
        {"a centre at the top-left corner is kept inside", BubblePlacement{{0, 0}, 0.24, {}}, content,
         Rect(0, 417, 108, 108)},
        {"no placement, no bubble", std::nullopt, content, std::nullopt},
        {"zero content: a zero square at the origin", BubblePlacement{{0.3, 0.3}, 0.24, {}}, Rect(0, 0, 0, 0),
         Rect(0, 0, 0, 0)},
    };
    for (const BubbleCase& c : bubbles) {
        SCOPED_TRACE(c.name);
        const auto rect = G::bubbleRect(c.placement, c.content);
        // Ends the test on a mismatch, because the next line reads both optionals once the result
        // has a value.
        ASSERT_EQ(rect.has_value(), c.expected.has_value());
        if (rect) expectRect(*rect, *c.expected);
    }
}

// Where a camera pixel (x right, y down in the picture) lands in the overlay.
Point mapped(const G::CameraGeometry& g, Size camera, bool mirror, const Rect& bubble, Point pixel) {
    // Points per camera pixel before the geometry's own scale is applied; the width alone is
    // enough because the picture keeps its proportions.
    const double k = g.size.width / camera.width;
    double x = (pixel.x - camera.width / 2) * k;
    const double y = (camera.height / 2 - pixel.y) * k;
    // Mirroring comes before the scale and the translation, so the translation is always a
    // movement in overlay space. Code that inverts this mapping has to undo the mirror last.
    if (mirror) x = -x;
    return {bubble.midX() + g.scale * x + g.translation.x, bubble.midY() + g.scale * y + g.translation.y};
}

EditorBubbleOverlayDisplay displayWith(BubbleFraming framing, Size camera, bool mirror) {
    EditorBubbleOverlayDisplay d;
    // This centre and size agree with the 108-point square at (346, 246) that most tests pass in
    // separately. A test that changes one of them should keep the other in step.
    d.placement = BubblePlacement{{0.5, 0.5}, 0.24, framing};
    d.cameraSize = camera;
    d.style.mirror = mirror;
    return d;
}

TEST(EditorBubbleOverlayGeometryTest, CameraStillPutsTheCropOnTheBubble) {
    struct Case {
        const char* name;
        BubbleFraming framing;
        Size camera;
        bool mirror;
    };
    // With zoom 2 at (0.25, 0.4) the crop is a square of 1080 / 2 = 540 pixels around (480, 432),
    // so it starts at (210, 162). In the last case half the crop is 270 pixels, so the centre can
    // go no further than 1 - 270 / 1920 = 0.859 across and no higher than 270 / 1080 = 0.25 down.
    const Case cases[] = {
        {"whole picture", {}, {1920, 1080}, false},
        {"whole picture, mirrored", {}, {1920, 1080}, true},
        {"zoomed off centre", {2, {0.25, 0.4}}, {1920, 1080}, false},
        {"zoomed off centre, mirrored", {2, {0.25, 0.4}}, {1920, 1080}, true},
        {"portrait camera at the zoom limit", {3, {0.5, 0.8}}, {720, 1280}, true},
        {"a crop beyond the picture is clamped first", {2, {0.99, 0.01}}, {1920, 1080}, false},
    };
    const Rect bubble(346, 246, 108, 108);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto g = G::cameraGeometry(displayWith(c.framing, c.camera, c.mirror), bubble);
        ASSERT_TRUE(g);
        const BubbleFraming f = c.framing.clamped(c.camera);
        // The crop is square and is measured against the camera's shorter side, so a portrait
        // camera of 720 × 1280 at zoom 3 gives 240 pixels.
        const double s = std::min(c.camera.width, c.camera.height) / f.zoom;
        const double left = f.center.x * c.camera.width - s / 2;
        const double top = f.center.y * c.camera.height - s / 2;
        // The crop's corners land on the bubble's corners; a mirrored picture swaps left and right.
        const double l = c.mirror ? bubble.maxX() : bubble.minX();
        const double r = c.mirror ? bubble.minX() : bubble.maxX();
        // The crop's top edge has to meet the bubble's maxY, since pixels count down and the
        // overlay counts up. Two opposite corners and the centre together pin the scale, both
        // offsets and the mirroring.
        expectPoint(mapped(*g, c.camera, c.mirror, bubble, {left, top}), {l, bubble.maxY()}, 1e-6);
        expectPoint(mapped(*g, c.camera, c.mirror, bubble, {left + s, top + s}), {r, bubble.minY()}, 1e-6);
        expectPoint(mapped(*g, c.camera, c.mirror, bubble, {left + s / 2, top + s / 2}), bubble.center(), 1e-6);
    }

    EditorBubbleOverlayDisplay noCamera = displayWith({}, {0, 0}, false);
    // A missing camera size or placement yields no geometry at all, whereas a bubble of zero size
    // still yields one, with an empty picture, scale 1 and no translation. Callers have to handle
    // both outcomes.
    EXPECT_FALSE(G::cameraGeometry(noCamera, bubble));
    EditorBubbleOverlayDisplay noPlacement = displayWith({}, {1920, 1080}, false);
    noPlacement.placement.reset();
    EXPECT_FALSE(G::cameraGeometry(noPlacement, bubble));
    EXPECT_EQ(G::cameraGeometry(displayWith({}, {1920, 1080}, false), Rect(10, 10, 0, 0)),
              (G::CameraGeometry{{0, 0}, 1, {0, 0}}));
}

TEST(EditorBubbleOverlayGeometryTest, FramingAreaReachesFortyPercentOfTheSideInsideTheView) {
    struct Case {
        const char* name;
        BubbleFraming framing;
        Size camera;
        Rect bubble;
        Rect expected;
    };
    const Rect bounds(0, 0, 800, 600);
    // The area is the smaller of the picture and the bubble plus its reach, then cut by the view.
    // At zoom 1 the picture spans 400 ± 96, from 304, which is just inside the reach at 346 - 43 =
    // 303. At zoom 3 the picture is 576 × 324, so the reach decides on both axes: 108 + 2 × 43 =
    // 194. In the corner the parts below zero are lost, leaving 108 + 43 = 151.
    const Case cases[] = {
        // 108 wide: the picture at zoom 1 is 192 × 108, the reach round(43.2) = 43 points.
        {"whole picture: its own width, the bubble's height", {}, {1920, 1080}, {346, 246, 108, 108}, {304, 246, 192, 108}},
        {"zoomed: the reach on every side", {3, {0.5, 0.5}}, {1920, 1080}, {346, 246, 108, 108}, {303, 203, 194, 194}},
        {"at the view's corner: cut by the view", {3, {0.5, 0.5}}, {1920, 1080}, {0, 0, 108, 108}, {0, 0, 151, 151}},
        {"no camera size: the bubble itself", {}, {0, 0}, {346, 246, 108, 108}, {346, 246, 108, 108}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRect(G::framingArea(displayWith(c.framing, c.camera, false), c.bubble, bounds), c.expected, 1e-6);
    }
}

TEST(EditorBubbleOverlayGeometryTest, MoveSnapsToTargetsAndTapsOnEachNewOne) {
    // Content 800 × 450; a bubble of 0.24 has a side of 108; targets lie 54 + 18 from the edges.
    const Rect content(0, 0, 800, 450);
    // Size and framing differ from the plain values on purpose, so a step that reset the framing
    // would fail the checks below.
    const BubblePlacement start{{0.5, 0.5}, 0.24, {1.5, {0.4, 0.6}}};
    // The pointer starts exactly on the bubble's centre, so there is no grab offset and a free
    // step's centre equals the pointer.
    G::MoveDrag drag = G::beginMove(content, start, {400, 225});
    EXPECT_EQ(drag.startCenter, (Point{400, 225}));
    EXPECT_FALSE(drag.snappedTo);

    struct Step {
        const char* name;
        Point pointer;
        Point centre;   // in the content, y up
        std::optional<Anchor> snappedTo;
        bool taps;
    };
    // The steps run in order and each depends on the snap left by the one before: staying on a
    // target gives no second tap, while leaving it and returning does. In the last step the centre
    // is held at (54, 450 - 54 = 396), about 25 points from the top-left target at (72, 378),
    // which is too far to snap.
    const Step steps[] = {
        {"free in the middle", {300, 200}, {300, 200}, std::nullopt, false},
        {"near the bottom-left target", {75, 70}, {72, 72}, Anchor::bottomLeft, true},
        {"within the same target", {70, 74}, {72, 72}, Anchor::bottomLeft, false},
        {"on to the left edge's middle", {74, 220}, {72, 225}, Anchor::left, true},
        {"away from every target", {200, 200}, {200, 200}, std::nullopt, false},
        {"back to the left edge's middle", {72, 228}, {72, 225}, Anchor::left, true},
        {"beyond the content: kept inside, out of the corner target's reach", {-500, 900}, {54, 396}, std::nullopt, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const G::MoveStep step = G::moveStep(drag, content, s.pointer);
        // Carries the snap into the next step. Without this the third step would look like a fresh
        // arrival at the target and tap again.
        drag.snappedTo = step.snappedTo;
        EXPECT_EQ(step.snappedTo, s.snappedTo);
        EXPECT_EQ(step.tapsSnap, s.taps);
        // Turns the expected centre into the placement's fractions with y down: (72, 72) becomes
        // (0.09, 0.84).
        expectPoint(step.placement.center, {s.centre.x / 800, (450 - s.centre.y) / 450});
        EXPECT_EQ(step.placement.size, start.size);
        EXPECT_EQ(step.placement.framing, start.framing);
    }

    // The accessibility action lands exactly where the drag snaps.
    const auto snapped = G::moveStep(G::beginMove(content, start, {400, 225}), content, {75, 70});
    EXPECT_EQ(G::snappedCenter(Anchor::bottomLeft, content, start), snapped.placement.center);
}

TEST(EditorBubbleOverlayGeometryTest, ResizeGrowsAboutTheCentreOrKeepsTheEdge) {
    const Rect content(0, 0, 800, 450);
    // A free bubble in the middle, and one snapped 18 points from the right edge.
    const BubblePlacement free{{0.5, 0.5}, 0.24, {}};
    const Rect freeFrame(346, 171, 108, 108);
    // The centre lies 72 points from the right edge, 54 for half the bubble and 18 for the gap, so
    // the bubble's right edge sits at 782.
    const BubblePlacement right{{(800 - 72) / 800.0, 0.5}, 0.24, {}};
    const Rect rightFrame(674, 171, 108, 108);
    struct Case {
        const char* name;
        Anchor corner;
        BubblePlacement start;
        Rect frame;
        Point delta;
        double side;
        Point centre;
    };
    // The axis with the larger movement by magnitude decides, and outwards is judged by the corner
    // held. A free bubble gains on both sides: 10 gives 108 + 20 = 128. Against an edge it gains
    // once, 118, and its centre shifts to 782 - 59 so the edge stays at 782. The limits are 0.45 ×
    // 450 = 202.5 and 0.12 × 450 = 54.
    const Case cases[] = {
        {"free, top-right (+10, +4): about the centre", Anchor::topRight, free, freeFrame, {10, 4}, 128, {400, 225}},
        {"free, bottom-left (-10, -4)", Anchor::bottomLeft, free, freeFrame, {-10, -4}, 128, {400, 225}},
        {"free, the larger vertical move wins", Anchor::topLeft, free, freeFrame, {1, 6}, 120, {400, 225}},
        {"free, inwards shrinks", Anchor::topRight, free, freeFrame, {-10, 0}, 88, {400, 225}},
        {"against the right edge: grows by the move, edge kept", Anchor::topRight, right, rightFrame, {10, 4}, 118,
         {782 - 59, 225}},
        {"against the right edge: shrinking keeps the edge too", Anchor::topRight, right, rightFrame, {-30, 0}, 78,
         {782 - 39, 225}},
        {"a long drag stops at 45 %", Anchor::topRight, free, freeFrame, {400, 0}, 0.45 * 450, {400, 225}},
        {"and never below 12 %", Anchor::topRight, free, freeFrame, {-400, 0}, 0.12 * 450, {400, 225}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The start point is not on the corner, which shows that only the pointer's movement from
        // there counts.
        const G::ResizeDrag drag{c.corner, {500, 300}, c.frame, c.start};
        const BubblePlacement p = G::resizeStep(drag, content, {500 + c.delta.x, 300 + c.delta.y});
        EXPECT_NEAR(p.size * 450, c.side, 1e-9);
        expectPoint(p.center, {c.centre.x / 800, (450 - c.centre.y) / 450});
    }
}

TEST(EditorBubbleOverlayGeometryTest, PanMovesThePictureWithThePointer) {
    const Size camera{1920, 1080};
    const Rect bubble(346, 246, 108, 108);
    struct Case {
        const char* name;
        BubbleFraming framing;
        bool mirror;
        Point delta;   // x right, y down
    };
    // At zoom 2 a point covers 540 / 108 = 5 pixels, so 12 points to the right move the crop's
    // centre from 960 to 900, or to 1020 when mirrored. The movements are small enough to stay
    // clear of the clamp, where the picture would stop following the pointer. At zoom 1 the crop
    // fills the height, so that case moves sideways only.
    const Case cases[] = {
        {"right and down", {2, {0.5, 0.5}}, false, {12, 7}},
        {"right and down, mirrored", {2, {0.5, 0.5}}, true, {12, 7}},
        {"left and up at zoom 3", {3, {0.4, 0.6}}, false, {-9, -5}},
        {"sideways at zoom 1", {1, {0.5, 0.5}}, true, {-20, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BubbleFraming panned = G::pannedFraming(c.framing, camera, bubble.width(), c.mirror, c.delta);
        // The picture point under the bubble's centre before the pan now lies where the pointer took it.
        const BubbleFraming f = c.framing.clamped(camera);
        const Point pixel{f.center.x * camera.width, f.center.y * camera.height};
        const auto after = G::cameraGeometry(displayWith(panned, camera, c.mirror), bubble);
        ASSERT_TRUE(after);
        expectPoint(mapped(*after, camera, c.mirror, bubble, pixel),
                    {bubble.midX() + c.delta.x, bubble.midY() - c.delta.y}, 1e-6);
    }
    // The crop never leaves the picture, and nothing moves without a camera size.
    const BubbleFraming far = G::pannedFraming({2, {0.5, 0.5}}, camera, 108, false, {-5000, 5000});
    EXPECT_EQ(far.zoom, 2);
    // Half the crop is 270 pixels. Pulling the picture left pushes the crop against the right
    // edge, and pulling it down pushes it against the top, 270 / 1080 = 0.25.
    EXPECT_NEAR(far.center.x, 1 - 270.0 / 1920, 1e-12);
    EXPECT_NEAR(far.center.y, 0.25, 1e-12);
    // With no camera size the centre comes back as the middle rather than the 0.3, 0.4 passed in,
    // while the zoom is kept.
    EXPECT_EQ(G::pannedFraming({2, {0.3, 0.4}}, {0, 0}, 108, false, {10, 10}), (BubbleFraming{2, {0.5, 0.5}}));
}

TEST(EditorBubbleOverlayGeometryTest, ZoomKeepsThePointUnderTheAnchorAndStaysWithinLimits) {
    const Size camera{1920, 1080};
    const Rect bubble(346, 246, 108, 108);
    struct Case {
        const char* name;
        BubbleFraming framing;
        bool mirror;
        double factor;
        Point anchor;   // fraction of the bubble, y down
    };
    // In the first case the anchor lies over pixel (690, 270). The crop shrinks from 1080 to 720,
    // so it must start at 690 - 180 = 510 for that pixel to stay at a quarter. Mirrored, the same
    // anchor lies over pixel 1230. All three results stay within the picture, since a clamped crop
    // could not hold the anchor still.
    const Case cases[] = {
        {"in about the top-left quarter", {1, {0.5, 0.5}}, false, 1.5, {0.25, 0.25}},
        {"in about the top-left quarter, mirrored", {1, {0.5, 0.5}}, true, 1.5, {0.25, 0.25}},
        {"out about the right", {2.5, {0.45, 0.5}}, false, 0.8, {0.9, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The anchor counts down from the bubble's top, so (0.25, 0.25) is the overlay point (373,
        // 327).
        const Point at{bubble.minX() + c.anchor.x * bubble.width(), bubble.maxY() - c.anchor.y * bubble.height()};
        const auto before = G::cameraGeometry(displayWith(c.framing, camera, c.mirror), bubble);
        const BubbleFraming zoomed = G::zoomedFraming(c.framing, camera, c.mirror, c.factor, c.anchor);
        EXPECT_NEAR(zoomed.zoom, c.framing.zoom * c.factor, 1e-12);
        const auto after = G::cameraGeometry(displayWith(zoomed, camera, c.mirror), bubble);
        ASSERT_TRUE(before && after);
        // Find the picture pixel under the anchor before (invert the mapping), and see it stay.
        const double k = before->size.width / camera.width;
        // Undoes mapped() in reverse: translation, scale, points per pixel, and the mirror last.
        double lx = (at.x - bubble.midX() - before->translation.x) / before->scale / k;
        const double ly = (at.y - bubble.midY() - before->translation.y) / before->scale / k;
        if (c.mirror) lx = -lx;
        const Point pixel{lx + camera.width / 2, camera.height / 2 - ly};
        expectPoint(mapped(*after, camera, c.mirror, bubble, pixel), at, 1e-6);
    }

    struct Limit {
        const char* name;
        double factor;
        double zoom;
    };
    // Each factor applies to a zoom of 2: 0.02 is raised to 1 and 20 is cut to 3. Zero and NaN are
    // ignored instead of clamped, so the result is 2 and not 1.
    const Limit limits[] = {
        {"a pinch of -0.99 scales by 0.01: zoom 1", 0.01, 1},
        {"far in: zoom 3", 10, 3},
        {"not a number: unchanged", NAN, 2},
        {"zero: unchanged", 0, 2},
    };
    for (const Limit& l : limits) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(G::zoomedFraming({2, {0.5, 0.5}}, camera, false, l.factor, {0.2, 0.7}).zoom, l.zoom);
    }
}

}  // namespace
}  // namespace norvale
