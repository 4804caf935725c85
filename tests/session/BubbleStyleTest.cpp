/*
 * Checks the values that describe a bubble's look: the stored style, the size limits and presets,
 * and the framing that chooses a square crop of the picture. Decoding keeps numbers as stored, and
 * limits are applied by separate clamping calls, so a value can be valid in storage and still be
 * out of range. NaN and infinity run through many of the cases because they pass ordinary
 * comparisons unnoticed and need a defined result.
 */
#include "session/BubbleSizePreset.h"
#include "session/BubbleStyle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace norvale;
using platform::Json;
using platform::Point;
using platform::Size;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Not usable for an expected NaN: a near comparison with NaN fails, even against another NaN.
void expectFraming(const BubbleFraming& actual, double zoom, double x, double y) {
    EXPECT_NEAR(actual.zoom, zoom, 1e-12);
    EXPECT_NEAR(actual.center.x, x, 1e-12);
    EXPECT_NEAR(actual.center.y, y, 1e-12);
}

}  // namespace

TEST(BubbleStyleTest, DefaultStyleHasItsStoredForm) {
    // The text fixes member names, member order and number format, so renaming a field or changing
    // a default breaks this test.
    EXPECT_EQ(*platform::encodeJsonLine(BubbleStyle{}.toJson()),
              R"({"center":[0.09,0.84],"cornerRadius":0.22,"framing":{"center":[0.5,0.5],"zoom":1},"mirror":true,)"
              R"("shadow":{"blur":0.06,"enabled":true,"opacity":0.35,"yOffset":0.02},"size":0.24,"visible":true})");
}

TEST(BubbleStyleTest, RoundTripsAndDecodesAsStored) {
    // Each member gets a value that differs from its default. A member left out of encoding or
    // decoding would otherwise come back as the default and go unnoticed.
    BubbleStyle custom;
    custom.size = 0.9;   // out of range: kept as stored, clamped only when used
    custom.cornerRadius = 0.5;
    custom.shadow = {false, 0.5, 0.1, -0.03};
    custom.mirror = false;
    custom.center = {0.75, 0.125};
    custom.visible = false;
    custom.framing = {2.5, {0.25, 0.6}};
    for (const BubbleStyle& style : {BubbleStyle{}, custom}) {
        auto decoded = BubbleStyle::fromJson(Json::parse(*platform::encodeJson(style.toJson())));
        ASSERT_TRUE(decoded) << platform::logDescription(decoded.error());
        EXPECT_EQ(*decoded, style);
        // Equal styles must have equal hashes, or lookups in hashed containers would miss them.
        EXPECT_EQ(std::hash<BubbleStyle>{}(*decoded), std::hash<BubbleStyle>{}(style));
    }
}

TEST(BubbleStyleTest, DecodingRules) {
    const Json full = BubbleStyle{}.toJson();
    struct Case {
        const char* name;
        std::function<void(Json&)> damage;
        bool decodes;
    };
    // Framing may be absent or null as a whole, but once present it must be complete. The other
    // members tested for absence are required, and numbers, booleans and text are not converted
    // into each other.
    const Case cases[] = {
        {"framing absent gives the default framing", [](Json& j) { j.erase("framing"); }, true},
        {"framing null gives the default framing", [](Json& j) { j["framing"] = nullptr; }, true},
        {"extra member ignored", [](Json& j) { j["opacity"] = 3; j["shadow"]["spread"] = 1; }, true},
        {"visible missing", [](Json& j) { j.erase("visible"); }, false},
        {"size missing", [](Json& j) { j.erase("size"); }, false},
        {"shadow missing", [](Json& j) { j.erase("shadow"); }, false},
        {"shadow without yOffset", [](Json& j) { j["shadow"].erase("yOffset"); }, false},
        {"framing without zoom", [](Json& j) { j["framing"].erase("zoom"); }, false},
        {"framing centre of one number", [](Json& j) { j["framing"]["center"] = Json::array({0.5}); }, false},
        {"mirror as a number", [](Json& j) { j["mirror"] = 1; }, false},
        {"size as text", [](Json& j) { j["size"] = "0.24"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The damage is done to a fresh copy, so one row cannot affect the next.
        Json j = full;
        c.damage(j);
        auto decoded = BubbleStyle::fromJson(j);
        ASSERT_EQ(decoded.hasValue(), c.decodes);
        if (c.decodes) {
            // The full form came from the default style, so rows that decode must give exactly
            // that style again: a missing framing takes its default and unknown members leave no
            // trace.
            EXPECT_EQ(*decoded, BubbleStyle{});
        }
    }
}

TEST(BubbleStyleTest, ClampedSize) {
    struct Case {
        const char* name;
        double size;
        double expected;
    };
    // Finite sizes go to the nearer limit, 0.12 or 0.45. Infinity gives the default 0.24 rather
    // than the upper limit, because it is treated as invalid and not as very large.
    const Case cases[] = {
        {"too small", 0.05, 0.12}, {"too large", 0.9, 0.45},  {"in range", 0.3, 0.3},
        {"lower limit", 0.12, 0.12}, {"NaN", kNaN, 0.24},     {"infinity", kInf, 0.24},
        {"minus infinity", -kInf, 0.24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BubbleStyle::clampedSize(c.size), c.expected);
    }
}

TEST(BubbleSizePresetTest, MatchesSizesWithinHalfAPercent) {
    struct Case {
        const char* name;
        double size;
        std::optional<BubbleSizePreset> preset;
    };
    // The tolerance is 0.005 as an absolute difference and is exclusive. With small at 0.16, the
    // size 0.164 matches but 0.165 does not; with large at 0.34, 0.338 matches but 0.335 does not.
    // NaN lies near no preset.
    const Case cases[] = {
        {"just below small", 0.157, BubbleSizePreset::small},
        {"just above small", 0.164, BubbleSizePreset::small},
        {"medium", 0.2449, BubbleSizePreset::medium},
        {"large", 0.338, BubbleSizePreset::large},
        {"between presets", 0.2, std::nullopt},
        {"exactly 0.005 above small", 0.165, std::nullopt},
        {"exactly 0.005 below large", 0.335, std::nullopt},
        {"NaN", kNaN, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bubbleSizePresetMatching(c.size), c.preset);
    }
    // A preset must survive the way through its size, its text and its JSON form. This also shows
    // that no two presets lie close enough for one to be taken for the other.
    for (BubbleSizePreset p : kAllBubbleSizePresets) {
        SCOPED_TRACE(std::string(toText(p)));
        EXPECT_EQ(bubbleSizePresetMatching(bubbleSize(p)), p);
        EXPECT_EQ(bubbleSizePresetFromText(toText(p)), p);
        EXPECT_EQ(*readBubbleSizePreset(toJson(p), "preset"), p);
    }
    // Names match with exact case.
    EXPECT_EQ(bubbleSizePresetFromText("Small"), std::nullopt);
    EXPECT_FALSE(readBubbleSizePreset(Json("huge"), "preset"));
}

TEST(BubbleFramingTest, ClampsToThePicture) {
    struct Case {
        const char* name;
        BubbleFraming framing;
        Size picture;
        double zoom, x, y;
    };
    // The crop is a square whose side is the picture's shorter side divided by the zoom, and its
    // centre must keep half a side from the edges. For 1920 × 1080 at zoom 2 half a side is 270,
    // so x is limited to 0.140625..0.859375 and y to 0.25..0.75. At zoom 1 the crop takes the full
    // height, which leaves 0.5 as the one possible y. A picture without area puts the centre in
    // the middle, but the zoom is still limited to 1..3.
    const Case cases[] = {
        {"zoom below one", {0.5, {0.5, 0.5}}, {1920, 1080}, 1, 0.5, 0.5},
        {"zoom above three", {7, {0.5, 0.5}}, {1920, 1080}, 3, 0.5, 0.5},
        {"zoom NaN", {kNaN, {0.5, 0.5}}, {1920, 1080}, 1, 0.5, 0.5},
        {"landscape at zoom 1 pins y to the middle", {1, {0, 0}}, {1920, 1080}, 1, 0.28125, 0.5},
        {"landscape at zoom 1 right edge", {1, {1, 1}}, {1920, 1080}, 1, 0.71875, 0.5},
        {"landscape at zoom 2 near a corner", {2, {0.9, 0.1}}, {1920, 1080}, 2, 0.859375, 0.25},
        {"inside stays", {2, {0.6, 0.4}}, {1920, 1080}, 2, 0.6, 0.4},
        {"centre NaN becomes the middle", {3, {kNaN, kInf}}, {1080, 1920}, 3, 0.5, 0.5},
        {"zero width", {2, {0.1, 0.9}}, {0, 1080}, 2, 0.5, 0.5},
        {"negative height", {5, {0.1, 0.9}}, {1920, -1}, 3, 0.5, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectFraming(c.framing.clamped(c.picture), c.zoom, c.x, c.y);
    }
}

TEST(BubbleFramingTest, InterpolatesZoomGeometricallyAndCentreInStep) {
    struct Case {
        const char* name;
        BubbleFraming from, to;
        double fraction;
        double zoom, x, y;
    };
    // The centre follows the crop's side, which is proportional to 1 / zoom. At zoom √3 the side
    // has covered (0.577 - 1) / (0.333 - 1) = 0.634 of its change, so x goes from 0.2 to about
    // 0.58 instead of the linear 0.5.
    const double e13 = (1 / std::sqrt(3.0) - 1) / (1.0 / 3 - 1);   // eased halfway from zoom 1 to 3
    // Equal zooms need the linear rule, because the side does not change and its progress would be
    // 0 / 0. A zoom of 0 or NaN has no usable ratio, so the centre still moves linearly, and a NaN
    // zoom stays NaN in the result.
    const Case cases[] = {
        {"zoom 1 to 3 halfway", {1, {0.5, 0.5}}, {3, {0.5, 0.5}}, 0.5, std::sqrt(3.0), 0.5, 0.5},
        {"centre moves with the crop's side", {1, {0.2, 0.4}}, {3, {0.8, 0.6}}, 0.5, std::sqrt(3.0),
         0.2 + e13 * 0.6, 0.4 + e13 * 0.2},
        {"equal zooms move the centre linearly", {2, {0.2, 0.4}}, {2, {0.6, 0.8}}, 0.25, 2, 0.3, 0.5},
        {"start", {1.5, {0.3, 0.3}}, {3, {0.7, 0.7}}, 0, 1.5, 0.3, 0.3},
        {"end", {1.5, {0.3, 0.3}}, {3, {0.7, 0.7}}, 1, 3, 0.7, 0.7},
        {"invalid zoom 0 falls back to the linear rule", {0, {0, 0}}, {2, {1, 1}}, 0.5, 1, 0.5, 0.5},
        {"NaN zoom falls back to the linear rule for the centre", {kNaN, {0, 0}}, {2, {1, 0.5}}, 0.5, kNaN, 0.5,
         0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BubbleFraming f = c.from.interpolated(c.to, c.fraction);
        // A NaN zoom has to be tested with isnan, while the centre is still compared as usual.
        if (std::isnan(c.zoom)) {
            EXPECT_TRUE(std::isnan(f.zoom));
            EXPECT_NEAR(f.center.x, c.x, 1e-12);
            EXPECT_NEAR(f.center.y, c.y, 1e-12);
        } else {
            expectFraming(f, c.zoom, c.x, c.y);
        }
    }
    // Geometric all along: zoom = z0 · (z1/z0)^d.
    for (double d : {0.1, 0.3, 0.7, 0.9}) {
        SCOPED_TRACE(d);
        const double zoom = BubbleFraming{1.2, {0.5, 0.5}}.interpolated(BubbleFraming{2.7, {0.5, 0.5}}, d).zoom;
        // At d = 0.3 this is 1.2 · 2.25^0.3, about 1.53, where a linear mix would give 1.65.
        EXPECT_NEAR(zoom, 1.2 * std::pow(2.7 / 1.2, d), 1e-12);
    }
}

TEST(BubbleFramingTest, NearDefaultWithinTolerance) {
    struct Case {
        const char* name;
        BubbleFraming framing;
        bool nearDefault;
    };
    // Deviations of 0.00005 in zoom or centre still count as the default, while 0.01 in the zoom
    // does not. NaN is never near it.
    const Case cases[] = {
        {"default", {}, true},
        {"tiny drift", {1.00005, {0.50005, 0.49995}}, true},
        {"zoomed", {1.01, {0.5, 0.5}}, false},
        {"moved", {1, {0.5, 0.6}}, false},
        {"NaN", {kNaN, {0.5, 0.5}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.framing.isNearDefault(), c.nearDefault);
    }
}

// Equality compares the numbers themselves, so one NaN makes a style or a shadow unequal even to
// itself. Code that compares styles to detect a change would then see one each time.
TEST(BubbleStyleTest, NaNFieldsNeverCompareEqual) {
    BubbleStyle a;
    a.framing.zoom = kNaN;
    EXPECT_FALSE(a == a);
    BubbleShadow s;
    s.blur = kNaN;
    EXPECT_FALSE(s == s);
}
