// Where the bubble lies in a frame, what its chrome holds, and when the process-wide chrome
// cache keeps one.

#include "editor/BubbleRenderer.h"

#include <gtest/gtest.h>

using namespace norvale;

namespace {

BubbleState stateOf(double x, double y, double size, double opacity = 1) {
    BubbleState s;
    s.center = {x, y};
    s.size = size;
    s.opacity = opacity;
    return s;
}

BubbleStyle styleOf(double cornerRadius, bool shadow = true, double shadowOpacity = 0.35) {
    BubbleStyle style;
    style.cornerRadius = cornerRadius;
    style.shadow.enabled = shadow;
    style.shadow.opacity = shadowOpacity;
    return style;
}

}  // namespace

TEST(BubbleRendererTest, GeometryOfTheBubbleInAFrame) {
    struct Case {
        const char* name;
        BubbleState state;
        BubbleStyle style;
        platform::Size size;
        std::optional<BubbleRenderer::Geometry> expected;
    };
    const Case cases[] = {
        {"size 0.24 at (0.09, 0.84) in 1920 × 1080", stateOf(0.09, 0.84, 0.24), styleOf(0.22), {1920, 1080},
         BubbleRenderer::Geometry{{43, 43, 259, 259}, 0.22 * 259, 0.06 * 259, 0.02 * 259, 0.35, 1}},
        {"corner radius 0.7 rounds fully", stateOf(0.5, 0.5, 0.2), styleOf(0.7, false), {1000, 1000},
         BubbleRenderer::Geometry{{400, 400, 200, 200}, 100, 0, 0, 0, 1}},
        {"corner radius −1 is square", stateOf(0.5, 0.5, 0.2), styleOf(-1, false), {1000, 1000},
         BubbleRenderer::Geometry{{400, 400, 200, 200}, 0, 0, 0, 0, 1}},
        {"opacity above 1 is 1; shadow opacity clamped", stateOf(0.5, 0.5, 0.2, 1.5), styleOf(0, true, 2), {1000, 1000},
         BubbleRenderer::Geometry{{400, 400, 200, 200}, 0, 12, 4, 1, 1}},
        {"opacity 0 draws nothing", stateOf(0.5, 0.5, 0.2, 0), styleOf(0.22), {1000, 1000}, std::nullopt},
        {"a side below 2 pixels draws nothing", stateOf(0.5, 0.5, 0.001), styleOf(0.22), {1000, 1000}, std::nullopt},
        {"an empty frame draws nothing", stateOf(0.5, 0.5, 0.2), styleOf(0.22), {0, 1000}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = BubbleRenderer::geometry(c.state, c.style, c.size);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_EQ(got->rect, c.expected->rect);
        EXPECT_DOUBLE_EQ(got->cornerRadius, c.expected->cornerRadius);
        EXPECT_DOUBLE_EQ(got->shadowBlur, c.expected->shadowBlur);
        EXPECT_DOUBLE_EQ(got->shadowOffset, c.expected->shadowOffset);
        EXPECT_DOUBLE_EQ(got->shadowOpacity, c.expected->shadowOpacity);
        EXPECT_DOUBLE_EQ(got->opacity, c.expected->opacity);
    }
}

TEST(BubbleRendererTest, ChromeHoldsTheMaskAndItsShadow) {
    BubbleRenderer::clearChromeCache();
    const auto geometry = [](double blur, double opacity) {
        return BubbleRenderer::Geometry{{0, 0, 100, 100}, 22, blur, 2, opacity, 1};
    };
    const auto plain = BubbleRenderer::chrome(geometry(6, 0.35));
    ASSERT_TRUE(plain);
    const auto& mask = *plain->mask;
    EXPECT_EQ(mask.width, 100);
    EXPECT_EQ(mask.at(50, 50), 255);   // inside
    EXPECT_EQ(mask.at(0, 0), 0);       // the rounded corner
    EXPECT_EQ(mask.at(50, 0), 255);    // the straight edge reaches the side
    ASSERT_TRUE(plain->shadow);
    // The shadow spreads 3 sigma round the mask and lies 2 pixels lower.
    EXPECT_EQ(plain->shadow->width, 100 + 2 * 18);
    EXPECT_EQ(plain->shadowX, -18);
    EXPECT_EQ(plain->shadowY, -18 + 2);
    EXPECT_NEAR(plain->shadow->at(68, 68), 0.35 * 255, 2);   // under the middle of the bubble
    EXPECT_EQ(plain->shadow->at(0, 0), 0);

    EXPECT_FALSE(BubbleRenderer::chrome(geometry(6, 0))->shadow);   // opacity 0: no shadow
    EXPECT_FALSE(BubbleRenderer::chrome(geometry(0, 0))->shadow);   // as a disabled shadow gives
}

TEST(BubbleRendererTest, TheCacheKeepsAChromeOnlyOnItsSecondMiss) {
    BubbleRenderer::clearChromeCache();
    const auto geometryOf = [](double side) { return BubbleRenderer::Geometry{{0, 0, side, side}, side * 0.22, 0, 0, 0, 1}; };
    const auto keyOf = [](double side) { return BubbleRenderer::ChromeKey{side, side * 0.22, 0, 0, 0}; };

    BubbleRenderer::chrome(geometryOf(50));
    EXPECT_FALSE(BubbleRenderer::isChromeCached(keyOf(50)));
    BubbleRenderer::chrome(geometryOf(50));
    EXPECT_TRUE(BubbleRenderer::isChromeCached(keyOf(50)));

    // Five different sizes in a row: each misses once, none is kept.
    BubbleRenderer::clearChromeCache();
    for (double side : {10, 20, 30, 40, 50}) BubbleRenderer::chrome(geometryOf(side));
    EXPECT_EQ(BubbleRenderer::cachedChromeCount(), 0u);
    // A key that missed five misses ago has left the recent misses and is not kept either.
    BubbleRenderer::chrome(geometryOf(10));
    EXPECT_FALSE(BubbleRenderer::isChromeCached(keyOf(10)));
    // At most four are kept, the least recently used going first.
    BubbleRenderer::clearChromeCache();
    for (int round = 0; round < 2; ++round)
        for (double side : {10, 20, 30, 40}) BubbleRenderer::chrome(geometryOf(side));
    EXPECT_EQ(BubbleRenderer::cachedChromeCount(), 4u);
    BubbleRenderer::chrome(geometryOf(20));   // a hit: 20 becomes the most recent
    BubbleRenderer::chrome(geometryOf(50));
    BubbleRenderer::chrome(geometryOf(50));
    EXPECT_EQ(BubbleRenderer::cachedChromeCount(), 4u);
    EXPECT_FALSE(BubbleRenderer::isChromeCached(keyOf(10)));
    EXPECT_TRUE(BubbleRenderer::isChromeCached(keyOf(20)));
    EXPECT_TRUE(BubbleRenderer::isChromeCached(keyOf(50)));
}
