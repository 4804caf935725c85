// Where the miniature draws the bubble and how the picture is laid into it.

#include "settings/BubblePreviewGeometry.h"

#include <gtest/gtest.h>

using namespace norvale;

TEST(BubblePreviewGeometryTest, TheBubbleStartsAtTheBottomLeft) {
    struct Case { const char* name; double size, side, x, y; };
    // The side is the size times 144: 0.45 gives 64.8 and 0.12 gives 17.28. The centre lies half a
    // side plus 5.76 from the left, 32.4 + 5.76 = 38.16, and as far from the bottom, 144 - 38.16 =
    // 105.84, since y grows downwards. A size of 0.9 must give the same rectangle as 0.45.
    const Case cases[] = {
        {"largest", 0.45, 64.8, 38.16, 105.84},
        {"smallest", 0.12, 17.28, 14.4, 129.6},
        {"beyond the largest is clamped", 0.9, 64.8, 38.16, 105.84},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BubbleStyle style;
        style.size = c.size;
        const QRectF rect = miniatureBubbleRect(style);
        EXPECT_NEAR(rect.width(), c.side, 1e-9);
        EXPECT_NEAR(rect.center().x(), c.x, 1e-9);
        EXPECT_NEAR(rect.center().y(), c.y, 1e-9);
    }
}

TEST(BubblePreviewGeometryTest, ThePictureFillsTheBubbleWithItsCrop) {
    BubbleStyle style;
    style.mirror = false;
    // The picture covers the square rather than fitting inside it: the height takes the full 64.8
    // and the width follows at 64.8 × 16 / 9 = 115.2, so 25.2 hangs over on each side.
    PreviewLayerGeometry g = previewLayerGeometry(style, QSizeF(1920, 1080), 64.8);
    EXPECT_NEAR(g.bounds.width(), 115.2, 1e-9);
    EXPECT_NEAR(g.bounds.height(), 64.8, 1e-9);
    EXPECT_DOUBLE_EQ(g.scale, 1);
    EXPECT_NEAR(g.translation.x(), 0, 1e-9);
    EXPECT_NEAR(g.translation.y(), 0, 1e-9);

    // A crop right of the centre moves the picture left; mirrored, it moves it right.
    style.framing.zoom = 2;
    style.framing.center = {0.7, 0.5};
    g = previewLayerGeometry(style, QSizeF(1920, 1080), 64.8);
    EXPECT_DOUBLE_EQ(g.scale, 2);
    // Only the direction is checked here; the exact position follows below through the full
    // transform.
    EXPECT_LT(g.translation.x(), 0);
    style.mirror = true;
    EXPECT_GT(previewLayerGeometry(style, QSizeF(1920, 1080), 64.8).translation.x(), 0);

    // The transform puts the crop's centre at the bubble's centre, and the crop's side across it.
    style.mirror = false;
    const QTransform t = previewPictureTransform(style, QSizeF(1920, 1080), 64.8);
    // The crop's centre in picture pixels is (1344, 540), and half of the 64.8 side is 32.4.
    const QPointF centre = t.map(QPointF(0.7 * 1920, 540));
    EXPECT_NEAR(centre.x(), 32.4, 1e-6);
    EXPECT_NEAR(centre.y(), 32.4, 1e-6);
    // At zoom 2 the crop is 1080 / 2 = 540 pixels across, so a point 270 to the right of its
    // centre lies on the bubble's right edge. Mirrored, the same point must land on the left edge,
    // at 0.
    EXPECT_NEAR(t.map(QPointF(0.7 * 1920 + 270, 540)).x(), 64.8, 1e-6);
    style.mirror = true;
    const QTransform mirrored = previewPictureTransform(style, QSizeF(1920, 1080), 64.8);
    EXPECT_NEAR(mirrored.map(QPointF(0.7 * 1920, 540)).x(), 32.4, 1e-6) << "the chosen crop still fills the bubble";
    EXPECT_NEAR(mirrored.map(QPointF(0.7 * 1920 + 270, 540)).x(), 0, 1e-6) << "flipped";
}

TEST(BubblePreviewGeometryTest, NoPictureOrNoSideLeavesTheSquare) {
    BubbleStyle style;
    // A zero width, height or side gives no usable proportions to scale by. Each must fall back to
    // a square of the given side, unscaled and unmoved, instead of passing on an infinite or
    // undefined number.
    for (auto [size, side] : {std::pair{QSizeF(0, 720), 64.8}, {QSizeF(1280, 0), 64.8}, {QSizeF(1280, 720), 0.0}}) {
        const PreviewLayerGeometry g = previewLayerGeometry(style, size, side);
        EXPECT_EQ(g.bounds, QSizeF(side, side));
        EXPECT_DOUBLE_EQ(g.scale, 1);
        EXPECT_EQ(g.translation, QPointF());
    }
}
