/*
 * Checks how a requested size, frame rate and set of options become stream settings, and how those
 * settings become the configuration a stream is given. Most cases build their settings through one
 * helper that fills in the arguments they do not care about, then compare the derived fields with
 * a table. The rest cover equality and the route that reads the same inputs from a content value
 * and an options value. No stream or display is needed, since everything here is a calculation on
 * plain values.
 */
#include "capture/ScreenStreamSettings.h"

#include <gtest/gtest.h>

using norvale::ScreenStreamConfiguration;
using norvale::ScreenStreamSettings;
using norvale::platform::MediaTime;
using norvale::platform::Rect;
using norvale::platform::Size;

namespace {

// Takes the inputs in an order of its own, with those the tests vary most first, and passes them
// on in the order `make` expects.
ScreenStreamSettings settings(Size pixels, int64_t frameRate = 30, bool clicks = false, bool window = false,
                              std::optional<Rect> sourceRect = std::nullopt) {
    return ScreenStreamSettings::make(pixels, sourceRect, window, frameRate, true, clicks, true);
}

TEST(ScreenStreamSettingsTest, MakesEvenOutputSizes) {
    struct Case {
        const char* name;
        Size pixels;
        int64_t width, height;
    };
    // Sizes are rounded first and then lowered to an even number, with 2 as the minimum. So 640.6
    // becomes 641 and then 640, while 359.5 becomes 360 and stays; cutting off the fraction would
    // have led to 358. A width of 1.2 rounds to 1, which would drop to 0 without the minimum.
    const Case cases[] = {
        {"fractions round to the nearest", {640.6, 360.4}, 640, 360},
        {"odd sizes lose one pixel", {641, 361}, 640, 360},
        {"tiny sizes become 2", {1.2, 0.4}, 2, 2},
        {"halves round away from zero", {640.5, 359.5}, 640, 360},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScreenStreamSettings s = settings(c.pixels);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.height, c.height);
    }
}

TEST(ScreenStreamSettingsTest, FrameIntervalFromTheFrameRate) {
    struct Case {
        const char* name;
        int64_t frameRate;
        MediaTime interval;
    };
    // Rates below one are raised to one, so the interval is never a fraction over zero or a
    // negative time.
    const Case cases[] = {
        {"zero counts as one", 0, MediaTime(1, 1)},
        {"negative counts as one", -5, MediaTime(1, 1)},
        {"sixty", 60, MediaTime(1, 60)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(settings({100, 100}, c.frameRate).minimumFrameInterval, c.interval);
    }
}

TEST(ScreenStreamSettingsTest, ConfigurationFollowsClicksAndWindowCapture) {
    struct Case {
        const char* name;
        bool clicks, window;
        uint32_t pixelFormat;
        ScreenStreamConfiguration::ColorMatrix matrix;
    };
    // Clicks alone choose the pixel format and colour matrix. Window capture changes only the
    // shadow and scaling flags checked below, so the last two rows expect the same format.
    const Case cases[] = {
        {"clicks need BGRA without a matrix", true, false, ScreenStreamSettings::kPixelFormatBGRA,
         ScreenStreamConfiguration::ColorMatrix::none},
        {"no clicks give 420v with BT.709", false, false, ScreenStreamSettings::kPixelFormat420v,
         ScreenStreamConfiguration::ColorMatrix::itu709},
        {"a window take", false, true, ScreenStreamSettings::kPixelFormat420v,
         ScreenStreamConfiguration::ColorMatrix::itu709},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScreenStreamConfiguration config = settings({1920, 1080}, 30, c.clicks, c.window).makeConfiguration();
        EXPECT_EQ(config.pixelFormat, c.pixelFormat);
        EXPECT_EQ(config.colorMatrix, c.matrix);
        EXPECT_STREQ(config.colorSpaceName, "sRGB");
        EXPECT_EQ(config.ignoreShadowsSingleWindow, c.window);
        EXPECT_EQ(config.scalesToFit, c.window);
        EXPECT_EQ(config.showMouseClicks, c.clicks);
        EXPECT_EQ(config.queueDepth, 5);
        EXPECT_EQ(config.sampleRateHz, 48000);
        EXPECT_EQ(config.channelCount, 2);
        EXPECT_TRUE(config.excludesCurrentProcessAudio);
        EXPECT_FALSE(config.captureMicrophone);
    }
}

TEST(ScreenStreamSettingsTest, EqualityComparesSourceRectanglesAndIntervals) {
    const Rect r{10, 20, 300, 200};
    // The output sizes are equal, so only the missing source rectangle makes these two differ.
    EXPECT_NE(settings({600, 400}, 30, false, false, std::nullopt), settings({600, 400}, 30, false, false, r));
    EXPECT_EQ(settings({600, 400}, 30, false, false, r), settings({600, 400}, 30, false, false, r));
    ScreenStreamSettings a = settings({600, 400});
    ScreenStreamSettings b = a;
    b.minimumFrameInterval = MediaTime(2, 60);   // the same interval at another timescale
    a.minimumFrameInterval = MediaTime(1, 30);
    // 2/60 and 1/30 differ in both numbers but are the same time, so intervals must be compared by
    // value.
    EXPECT_EQ(a, b);
    b.minimumFrameInterval = MediaTime(1, 60);
    EXPECT_NE(a, b);
}

TEST(ScreenStreamSettingsTest, MakesFromContentAndOptionShapedValues) {
    // `from` accepts these local types, so it relies on the names of their members and not on
    // particular classes. Renaming a member it reads would stop this test from compiling.
    struct Content {
        Size pixelSize;
        std::optional<Rect> sourceRect;
        std::optional<uint32_t> windowID;
    };
    struct Options {
        int64_t frameRate;
        bool showsCursor, showsClicks, systemAudio;
    };
    // The window ID alone marks this as a window capture. The odd 1281×721 drops to 1280×720, and
    // showing clicks selects BGRA even for a window.
    const ScreenStreamSettings s = ScreenStreamSettings::from(Content{{1281, 721}, std::nullopt, 42u}, Options{60, false, true, false});
    EXPECT_EQ(s.width, 1280);
    EXPECT_EQ(s.height, 720);
    EXPECT_TRUE(s.isWindowCapture);
    EXPECT_FALSE(s.showsCursor);
    EXPECT_FALSE(s.capturesAudio);
    EXPECT_EQ(s.pixelFormat, ScreenStreamSettings::kPixelFormatBGRA);
    EXPECT_EQ(s.minimumFrameInterval, MediaTime(1, 60));
}

}  // namespace
