// The control bar's display choice, home beside an area, clamping and moving off the bubble.

#include "hud/ControlBarPlacement.h"

#include <gtest/gtest.h>

using namespace norvale;
using namespace norvale::ControlBarPlacement;
using platform::Point;
using platform::Rect;
using platform::Size;

// Checks the placement functions with literal geometry, so no real screen is needed. Apart from
// the last test, each one walks a table of named cases, and SCOPED_TRACE puts the case name into a
// failure while EXPECT_EQ lets the later rows still run. The expected points fit a y axis that
// grows upward and an anchor at the middle of the bar's bottom edge.
TEST(ControlBarPlacementTest, ChoosesTheDisplay) {
    struct Case {
        const char* name;
        uint32_t recording;
        std::vector<uint32_t> displays;
        bool prefersSecondary;
        std::optional<uint32_t> expected;
    };
    // Preferring the secondary picks a display other than the recorded one, but falls back to the
    // recorded one when it stands alone. A recorded id that is no longer listed gives display 1,
    // whichever preference is set.
    const Case cases[] = {
        {"secondary preferred", 2, {1, 2}, true, 1},
        {"recorded display", 2, {1, 2}, false, 2},
        {"recorded display gone", 3, {1, 2}, false, 1},
        {"recorded display gone, secondary preferred", 3, {1, 2}, true, 1},
        {"no displays", 1, {}, true, std::nullopt},
        {"only the recorded display, secondary preferred", 2, {2}, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(display(c.recording, c.displays, c.prefersSecondary), c.expected);
    }
}

TEST(ControlBarPlacementTest, AnchorsBesideTheAreaOrInsideIt) {
    const Size bar{400, 44};
    const Rect visible{0, 0, 1440, 875};
    struct Case {
        const char* name;
        Rect area;
        AreaAnchor expected;
    };
    // Below leaves a 12 point gap: 300 - 12 - 44 = 244. For the area at y 20 that would be -36, so
    // the bar goes above, at 20 + 500 + 12 = 532. Inside, it sits 24 points over the area's
    // bottom, or over the visible frame's bottom when the area starts lower.
    const Case cases[] = {
        {"below", {100, 300, 800, 500}, {{500, 244}, false}},
        {"above: no room below", {100, 20, 800, 500}, {{500, 532}, false}},
        {"inside: no room either way", {0, 20, 1440, 840}, {{720, 44}, true}},
        {"inside, clamped into the visible frame", {-300, -50, 600, 925}, {{200, 24}, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(areaAnchor(c.area, bar, visible), c.expected);
    }
}

TEST(ControlBarPlacementTest, ClampsTheAnchorIntoAFrame) {
    struct Case {
        const char* name;
        Point anchor;
        Size size;
        Rect frame;
        Point expected;
    };
    // The anchor's x keeps half the bar's width from either side, its y the full height from the
    // top: 1440 - 200 = 1240 and 25 + 875 - 44 = 856.
    const Case cases[] = {
        {"into the corner", {10, 10}, {400, 44}, {0, 25, 1440, 875}, {200, 25}},
        {"against the top right", {1430, 890}, {400, 44}, {0, 25, 1440, 875}, {1240, 856}},
        {"inside stays", {700, 400}, {400, 44}, {0, 25, 1440, 875}, {700, 400}},
        {"wider than the frame is centred", {10, 400}, {1500, 44}, {100, 25, 1440, 875}, {820, 400}},
        {"taller than the frame sits on its bottom", {700, 400}, {400, 900}, {0, 25, 1440, 875}, {700, 25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clampedAnchor(c.anchor, c.size, c.frame), c.expected);
    }
}

TEST(ControlBarPlacementTest, StepsAsideFromTheBubbleInOrder) {
    const Size bar{400, 44};
    const Rect visible{0, 0, 1440, 875};
    struct Case {
        const char* name;
        Point start;
        bool inside;
        std::optional<Rect> bubble;
        // The direction chosen last time, tried before the usual order.
        std::optional<Nudge> previous;
        Avoidance expected;
    };
    // A gap of exactly 12 points counts as clear, as with a bar ending at 700 and a bubble
    // starting at 712. In the inside row the bar's top, 68, is already 12 below the bubble, yet it
    // is first raised to 80 and then moved left. When no direction fits, the previous nudge is
    // dropped as well.
    const Case cases[] = {
        {"no bubble: only clamped", {100, -10}, false, std::nullopt, std::nullopt, {{200, 0}, std::nullopt}},
        {"clear of the bubble's margin", {500, 100}, false, Rect{712, 100, 200, 200}, std::nullopt, {{500, 100}, std::nullopt}},
        // The bar (500..900) overlaps the bubble's left part; the bar's middle lies left of the
        // bubble's, so left comes first: right edge 12 points left of the bubble.
        {"bubble on the bar's right half", {700, 100}, false, Rect{800, 80, 200, 200}, std::nullopt, {{588, 100}, Nudge::left}},
        {"bubble on the bar's left half", {700, 100}, false, Rect{400, 80, 200, 200}, std::nullopt, {{812, 100}, Nudge::right}},
        {"previous up goes first though sideways fits", {700, 100}, false, Rect{800, 80, 200, 200}, Nudge::up, {{700, 292}, Nudge::up}},
        {"no room sideways; bar below the bubble's middle: down first", {720, 200}, false, Rect{0, 250, 1440, 100}, std::nullopt,
         {{720, 194}, Nudge::down}},
        {"inside: the bar's bottom aligns with the bubble's first", {700, 24}, true, Rect{800, 80, 200, 200}, std::nullopt,
         {{588, 80}, Nudge::left}},
        {"nothing fits: stays, no nudge", {720, 400}, false, Rect{0, 0, 1440, 875}, Nudge::left, {{720, 400}, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(avoidingBubble(c.start, c.inside, c.bubble, c.previous, bar, visible), c.expected);
    }
}

TEST(ControlBarPlacementTest, NearlyEqualWithinOnePoint) {
    // The tolerance is strict and applies to position and size alike: 0.9 passes, while a
    // difference of exactly 1 in y or width fails.
    EXPECT_TRUE(isNearlyEqual({0, 0, 100, 44}, {0.5, 0.9, 100.9, 44}));
    EXPECT_FALSE(isNearlyEqual({0, 1, 100, 44}, {0, 0, 100, 44}));
    EXPECT_FALSE(isNearlyEqual({0, 0, 101, 44}, {0, 0, 100, 44}));
}
