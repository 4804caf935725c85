// The speed badge: its size and place in a frame and in a view showing the frame, the picture
// it draws (probed pixel by pixel), its shared cache, and the speed slider's scale.

#include "editor/SpeedBadge.h"
#include "editor/SpeedScale.h"
#include "session/SpeedRange.h"

#include <gtest/gtest.h>

#include <QFontDatabase>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace norvale {
namespace {

// Checks the badge from plain arithmetic up to threads, then the slider's speed mapping. The early
// tests pin the height, margin and rectangle, and a placed picture is then compared with that
// rectangle, so the view's geometry and the drawn frame can't drift apart. The drawing tests call
// renderImage directly and probe single pixels, while image also goes through a cache shared by
// the whole process. Tests that count cached pictures therefore depend on the fixture clearing it
// first. The slider tests use no fixture, as they only call free functions on numbers.
class SpeedBadgeTest : public ::testing::Test {
protected:
    // Runs once, before the suite's first test, so the font is registered before a label is
    // measured or drawn.
    static void SetUpTestSuite() {
        QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"));
    }
    // The cache is static and outlives each test object. Without this, pictures left by an earlier
    // test would upset the exact counts expected below.
    void SetUp() override { SpeedBadge::clearCache(); }
};

double alphaAt(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)) / 255.0; }
// The white that lies over the black body, as a fraction: premultiplied red over 255.
double whiteAt(const QImage& image, int x, int y) {
    // Reads the stored value, because QImage::pixel would undo the premultiplication. White of
    // 0.35 over the 0.62 body has alpha 0.753: the stored red gives 0.35, while pixel would give
    // about 0.46.
    return qRed(reinterpret_cast<const QRgb*>(image.constScanLine(y))[x]) / 255.0;
}

TEST_F(SpeedBadgeTest, HeightAndMarginFollowTheFrameHeight) {
    struct Case { const char* name; double frame; int height; int margin; };
    // The heights fit 0.045 of the frame height, rounded, with a floor of 16: 240 gives 10.8 and
    // so 16. The margins fit 0.8 of the rounded height: 49 gives 39.2 and so 39. Not-a-number
    // lands on the floor too.
    const Case cases[] = {
        {"1080p: 48.6 taken to 49", 1080, 49, 39},
        {"240 is below the minimum", 240, 16, 13},
        {"720p", 720, 32, 26},   // 32.4 -> 32, 25.6 -> 26
        {"2160p", 2160, 97, 78},   // 97.2 -> 97, 77.6 -> 78
        {"not a number", std::nan(""), 16, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SpeedBadge::height(c.frame), c.height);
        EXPECT_EQ(SpeedBadge::margin(c.frame), c.margin);
    }
}

TEST_F(SpeedBadgeTest, RectLiesOverTheBadgeInTheFittedFrame) {
    const QString label = SpeedRange::rateText(2);
    const double w = SpeedBadge::width(label, 49);
    ASSERT_GT(w, 49);

    struct Case { const char* name; QSizeF view; double s; QPointF frameOrigin; };
    // The scale is the smaller of the two side ratios, and the leftover is split evenly. A 1200 by
    // 540 view scales by 0.5, the frame takes 960, and half of the remaining 240 puts its origin
    // at 120.
    const Case cases[] = {
        {"same size", {1920, 1080}, 1, {0, 0}},
        {"half size", {960, 540}, 0.5, {0, 0}},
        {"wider view letterboxes left and right", {1200, 540}, 0.5, {120, 0}},
        {"taller view letterboxes top and bottom", {960, 900}, 0.5, {0, 180}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rect = SpeedBadge::rect(label, {1920, 1080}, c.view);
        ASSERT_TRUE(rect);
        // The label is measured once at frame size and then scaled, so the view's rectangle may
        // have fractional sides: 49 at half size is 24.5, not a rounded height.
        EXPECT_DOUBLE_EQ(rect->width(), w * c.s);
        EXPECT_DOUBLE_EQ(rect->height(), 49 * c.s);
        // 39 pixels of the frame from its right and bottom edges, wherever the frame lies.
        EXPECT_DOUBLE_EQ(c.frameOrigin.x() + 1920 * c.s - rect->right(), 39 * c.s);
        EXPECT_DOUBLE_EQ(c.frameOrigin.y() + 1080 * c.s - rect->bottom(), 39 * c.s);
    }
    const auto half = SpeedBadge::rect(label, {1920, 1080}, {960, 540});
    EXPECT_DOUBLE_EQ(960 - half->right(), 19.5);
    EXPECT_DOUBLE_EQ(540 - half->bottom(), 19.5);

    // A zero or negative side in either the frame or the view gives no rectangle, so callers must
    // test the result before using it.
    for (QSizeF empty : {QSizeF(0, 1080), QSizeF(1920, 0), QSizeF(-1, 5)}) {
        EXPECT_FALSE(SpeedBadge::rect(label, empty, {960, 540}));
        EXPECT_FALSE(SpeedBadge::rect(label, {1920, 1080}, empty));
    }
}

TEST_F(SpeedBadgeTest, PlacedPictureIsWhereTheRectSays) {
    const SpeedBadge badge{SpeedRange::rateText(2.5), 1};
    const auto placed = badge.image({1920, 1080});
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->image.height(), 49);
    EXPECT_EQ(placed->image.width(), SpeedBadge::width(badge.label, 49));
    // Left plus width is the first column past the picture, which makes the margin exactly 39. The
    // top comes to 1080 - 39 - 49 = 992 in the same way.
    EXPECT_EQ(placed->topLeft.x() + placed->image.width(), 1920 - 39);
    EXPECT_EQ(placed->topLeft.y() + placed->image.height(), 1080 - 39);
    const auto rect = SpeedBadge::rect(badge.label, {1920, 1080}, {1920, 1080});
    ASSERT_TRUE(rect);
    EXPECT_EQ(*rect, QRectF(QPointF(placed->topLeft), QSizeF(placed->image.size())));
    EXPECT_FALSE(badge.image({0, 1080}));
}

TEST_F(SpeedBadgeTest, DrawsAClearCapsuleWithTheIconAndTheTextInside) {
    const int h = 49;
    // At 49 pixels the padding is 20.58 and the icon 27.342, so the body probe falls on column 10
    // and the text scan begins at column 47.
    const double padding = 0.42 * h, icon = 0.558 * h, k = icon / 2;
    for (const QString& label : {SpeedRange::rateText(2), SpeedRange::rateText(4.75)}) {
        SCOPED_TRACE(label.toStdString());
        const auto image = SpeedBadge{label, 0}.renderImage(h);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->format(), QImage::Format_ARGB32_Premultiplied);
        const int w = image->width();
        ASSERT_EQ(image->height(), h);

        for (QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
            EXPECT_EQ(alphaAt(*image, corner.x(), corner.y()), 0) << corner.x() << "," << corner.y();
        // The body between the left end and the icon, and below the text.
        EXPECT_NEAR(alphaAt(*image, static_cast<int>(padding / 2), h / 2), 0.62, 0.01);
        EXPECT_NEAR(alphaAt(*image, w / 2, 2), 0.62, 0.01);
        EXPECT_EQ(whiteAt(*image, static_cast<int>(padding / 2), h / 2), 0);

        // The text's ink starts after the icon and its gap, and ends inside the right padding:
        // the width is measured with the font that draws.
        int inkLeft = w, inkRight = -1;
        const int textStart = static_cast<int>(padding + icon);
        // Only pixels more than half white count as ink, which leaves out the faint antialiased
        // rims of the letters.
        for (int y = 0; y < h; ++y)
            for (int x = textStart; x < w; ++x)
                if (whiteAt(*image, x, y) > 0.5) {
                    inkLeft = std::min(inkLeft, x);
                    inkRight = std::max(inkRight, x);
                }
        // The right bound starts at -1, so a label that drew no ink stops here instead of passing
        // the limits below.
        ASSERT_GE(inkRight, 0);
        EXPECT_GE(inkLeft, textStart);
        EXPECT_LE(inkRight, w - padding + 1);
        // Catches a width measured too generously: the ink must end within 0.15 of the height,
        // about 7 pixels, of where the padding starts.
        EXPECT_GE(inkRight, w - padding - 0.15 * h);
    }
    (void)k;
}

TEST_F(SpeedBadgeTest, TrianglesLightUpByStep) {
    const int h = 49;
    const double padding = 0.42 * h, icon = 0.558 * h, k = icon / 2;
    // Inside each triangle, near its broad left side, on the middle line.
    const int first = static_cast<int>(padding + k / 3);
    // The second triangle starts half an icon further right. With k at 13.671 the two probes fall
    // on columns 25 and 38.
    const int second = static_cast<int>(padding + k + k / 3);
    struct Case { int step; double first; double second; };
    // Each triangle is full white on its own step, 0.6 one step later and 0.35 otherwise, so the
    // light runs from left to right and fades behind itself.
    const Case cases[] = {{0, 0.35, 0.35}, {1, 1.0, 0.35}, {2, 0.6, 1.0}, {3, 0.35, 0.6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        const auto image = SpeedBadge{SpeedRange::rateText(2), c.step}.renderImage(h);
        ASSERT_TRUE(image);
        EXPECT_NEAR(whiteAt(*image, first, h / 2), c.first, 0.01);
        EXPECT_NEAR(whiteAt(*image, second, h / 2), c.second, 0.01);
        // White over the body: the alpha is the white's plus the body's share of the rest.
        EXPECT_NEAR(alphaAt(*image, first, h / 2), c.first + 0.62 * (1 - c.first), 0.01);
    }
}

TEST_F(SpeedBadgeTest, CacheEmptiesWhenFullAndKeepsRepeatedBadges) {
    const QSize frame(1280, 720);
    // The extra parentheses keep the comma inside the braces from splitting the macro's argument.
    ASSERT_TRUE((SpeedBadge{SpeedRange::rateText(2), 0}.image(frame)));
    ASSERT_TRUE((SpeedBadge{SpeedRange::rateText(2), 0}.image(frame)));
    EXPECT_EQ(SpeedBadge::cachedCount(), 1u);
    // The same badge at another frame height is another picture.
    ASSERT_TRUE((SpeedBadge{SpeedRange::rateText(2), 0}.image({640, 360})));
    EXPECT_EQ(SpeedBadge::cachedCount(), 2u);

    SpeedBadge::clearCache();
    // The rates 1.01 to 1.64 make 64 different labels, which all fit. The next new badge empties
    // the whole cache before it is stored, so the count drops to 1 rather than staying at 64.
    for (int i = 0; i < 64; ++i) ASSERT_TRUE((SpeedBadge{SpeedRange::rateText(1.01 + i * 0.01), 0}.image(frame)));
    EXPECT_EQ(SpeedBadge::cachedCount(), 64u);
    const auto placed = SpeedBadge{SpeedRange::rateText(4.5), 2}.image(frame);
    ASSERT_TRUE(placed);
    EXPECT_EQ(SpeedBadge::cachedCount(), 1u);
    // The one left is the newest: asking again draws nothing new.
    EXPECT_EQ((SpeedBadge{SpeedRange::rateText(4.5), 2}.image(frame)), placed);
    EXPECT_EQ(SpeedBadge::cachedCount(), 1u);
}

TEST_F(SpeedBadgeTest, ThreadsDrawAndShareTheCacheAtOnce) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 120; ++i) {
                // The remainder is taken before the multiplication, giving 40 rates from 1.5 to
                // 3.45. Combined with four steps across the threads that makes 160 pairs, more
                // than the 64 pictures held above, so the cache is emptied while other threads use
                // it.
                const SpeedBadge badge{SpeedRange::rateText(1.5 + (i + t) % 40 * 0.05), i % 4};
                const auto placed = badge.image(QSize(1920, 1080));
                if (!placed || placed->image.height() != 49 || placed->topLeft.y() != 1080 - 39 - 49) ++failures;
            }
        });
    // Every thread must be joined before the counter is read and before the lambdas' reference to
    // it goes out of scope.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(SpeedBadge::cachedCount(), SpeedBadge::kCacheLimit);
}

TEST(SpeedScaleTest, SliderPositionsGiveSpeeds) {
    struct Case { const char* name; double position; double speed; int segment; };
    // On a 300-wide slider the first two thirds cover one unit of speed each and the last covers
    // two: 250 gives 3 + 0.5 × 2 = 4. The segment comes from the raw position, so 96 snaps to
    // speed 2 yet stays in segment 0.
    const Case cases[] = {
        {"left end", 0, 1.0, 0},
        {"snapped to 1", 4, 1.0, 0},
        {"just past the snap", 5, 1.05, 0},
        {"half of the first third", 50, 1.5, 0},
        {"snapped to 2 from the left", 96, 2.0, 0},
        {"one third", 100, 2.0, 1},
        {"snapped to 2 from the right", 104, 2.0, 1},
        {"past the snap", 105, 2.05, 1},
        {"two thirds", 200, 3.0, 2},
        {"half of the last third", 250, 4.0, 2},
        {"right end has no snap", 296, 4.92, 2},
        {"right end", 300, 5.0, 2},
        {"left of the slider", -10, 1.0, 0},
        {"right of the slider", 400, 5.0, 2},
        {"not a number", std::nan(""), 1.0, 0},
        {"infinite", INFINITY, 1.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(speedForSliderPosition(c.position, 300), c.speed);
        EXPECT_EQ(speedSliderSegment(c.position, 300), c.segment);
    }
    // A width of zero, below zero or not a number has no thirds to divide, so the result falls
    // back to normal speed and the first segment.
    EXPECT_EQ(speedForSliderPosition(150, 0), 1.0);
    EXPECT_EQ(speedForSliderPosition(150, -3), 1.0);
    EXPECT_EQ(speedSliderSegment(150, 0), 0);
    EXPECT_EQ(speedSliderSegment(150, std::nan("")), 0);
}

TEST(SpeedScaleTest, SpeedsGiveSegmentsAndFractions) {
    struct Case { const char* name; double speed; int segment; double fraction; };
    // The segment uses the speed rounded to hundredths, but the fraction uses the speed as given.
    // So 2.995 counts as the last third, whose slope is half as steep, and lands just before its
    // start: (2 - 0.0025) / 3.
    const Case cases[] = {
        {"normal", 1, 0, 0},
        {"below normal", 0.5, 0, 0},
        {"1.994", 1.994, 0, 0.994 / 3},
        {"1.995 is 2.00 in hundredths", 1.995, 1, (1 - 0.005) / 3},
        {"2", 2, 1, 1.0 / 3},
        {"2.5", 2.5, 1, 0.5},
        {"2.994", 2.994, 1, 1.994 / 3},
        {"2.995 is 3.00 in hundredths", 2.995, 2, (2 - 0.005 / 2) / 3},
        {"3", 3, 2, 2.0 / 3},
        {"4", 4, 2, 5.0 / 6},
        {"5", 5, 2, 1},
        {"above the top", 9, 2, 1},
        {"not a number", std::nan(""), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(speedSegment(c.speed), c.segment);
        EXPECT_NEAR(sliderFraction(c.speed), c.fraction, 1e-12);
    }
    // Infinity is treated like not-a-number and gives the first segment, unlike a finite 9, which
    // is held at the top.
    EXPECT_EQ(speedSegment(INFINITY), 0);
    // The fill of a 162-point bar at 2.5.
    EXPECT_DOUBLE_EQ(sliderFraction(2.5) * 162, 81);
}

}  // namespace
}  // namespace norvale
