/*
 * Checks the small picture that stands for a recording in a menu: its size and rounded corners,
 * how a thumbnail is fitted into it, the symbol used without one, and loading it onto a menu item.
 * The drawing tests use solid red thumbnails and sample single pixels, which are either red or in
 * the faint frame tone, to tell where the picture ends. The loading test takes one item through a
 * missing, a stopped and a successful load in turn, so its steps depend on their order.
 */
#include "library/RecordingMenuImage.h"

#include "recording/support/RecordingFakes.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QPalette>
#include <QTemporaryDir>

using namespace norvale;

namespace {

// The format has no alpha, so transparency found in a drawn image comes from the drawing and not
// from the thumbnail.
QImage filled(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The tone the frame is filled with where no picture covers it.
QColor frameTone() {
    QColor c = QGuiApplication::palette().color(QPalette::WindowText);
    c.setAlpha(26);
    return c;
}

// The margins leave room for smooth scaling and for JPEG, which does not give back pure red
// exactly.
bool isRed(QRgb c) { return qAlpha(c) == 255 && qRed(c) > 230 && qGreen(c) < 30 && qBlue(c) < 30; }
// Looks at alpha alone. The frame's 26 falls inside the range; an opaque picture at 255 and the
// symbol at about 141 fall outside.
bool isFrameTone(QRgb c) { return qAlpha(c) > 10 && qAlpha(c) < 50; }

}  // namespace

TEST(RecordingMenuImageTest, SizesAndCornersAtOneAndTwoTimes) {
    struct Case {
        const char* name;
        int height;
        qreal ratio;
        QSize pixels;
    };
    // The width is rounded before the ratio is applied: 16 × 16/9 is 28.4, so 28, and 56 at 2×.
    // Scaling first would give 32 × 16/9, rounded to 57.
    const Case cases[] = {
        {"menu row, 1×", 16, 1, QSize(28, 16)},
        {"menu row, 2×", 16, 2, QSize(56, 32)},
        {"status menu, 1×", 32, 1, QSize(57, 32)},
        {"status menu, 2×", 32, 2, QSize(114, 64)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = drawRecordingMenuImage(filled(160, 90, Qt::red), c.height, c.ratio);
        EXPECT_EQ(image.size(), c.pixels);
        EXPECT_DOUBLE_EQ(image.devicePixelRatio(), c.ratio);
        // The rounded corners cut into the very corner pixels; the picture reaches each edge.
        const int w = image.width(), h = image.height();
        // Smoothed edges can leave a corner pixel partly covered, so it has to be clearly less
        // than opaque, not fully clear.
        for (const QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
            EXPECT_LT(qAlpha(image.pixel(corner)), 200) << corner.x() << "," << corner.y();
        for (const QPoint edge : {QPoint(w / 2, 1), QPoint(1, h / 2), QPoint(w - 2, h / 2), QPoint(w / 2, h - 2)})
            EXPECT_TRUE(isRed(image.pixel(edge))) << edge.x() << "," << edge.y();
    }
    // The icon carries both the 1× and the 2× picture, even without a thumbnail.
    const QIcon icon = recordingMenuImage(std::nullopt, 16);
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{QSize(28, 16), QSize(56, 32)}));
}

TEST(RecordingMenuImageTest, ThumbnailFitsTheFrameKeepingItsShape) {
    struct Case {
        const char* name;
        QSize thumbnail;
        bool bandsAboveAndBelow;
        bool bandsLeftAndRight;
    };
    // The frame is 114 × 64 pixels here. 320 × 90 shrinks to about 114 × 32, leaving bands of 16
    // above and below; 90 × 90 becomes 64 × 64, leaving 25 on each side. The samples two pixels in
    // from the edges fall well within those bands.
    const Case cases[] = {
        {"16:9 fills it", QSize(160, 90), false, false},
        {"wider touches the sides", QSize(320, 90), true, false},
        {"taller touches top and bottom", QSize(90, 90), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = drawRecordingMenuImage(filled(c.thumbnail.width(), c.thumbnail.height(), Qt::red), 32, 2);
        const int w = image.width(), h = image.height();
        EXPECT_TRUE(isRed(image.pixel(w / 2, h / 2)));
        EXPECT_EQ(isFrameTone(image.pixel(w / 2, 2)), c.bandsAboveAndBelow);
        EXPECT_EQ(isFrameTone(image.pixel(w / 2, h - 3)), c.bandsAboveAndBelow);
        EXPECT_EQ(isFrameTone(image.pixel(2, h / 2)), c.bandsLeftAndRight);
        EXPECT_EQ(isFrameTone(image.pixel(w - 3, h / 2)), c.bandsLeftAndRight);
    }
}

TEST(RecordingMenuImageTest, WithoutThumbnailAFilmSymbolOnTheFrame) {
    const QImage image = drawRecordingMenuImage(std::nullopt, 32, 2);
    const int w = image.width(), h = image.height();
    const QColor symbol = QColor::fromRgba(image.pixel(w / 2, h / 2));
    const QColor text = QGuiApplication::palette().color(QPalette::WindowText);
    // The symbol in the secondary tone, drawn over the frame's tone.
    EXPECT_NEAR(symbol.alpha(), 255 * (1 - (1 - 128 / 255.0) * (1 - 26 / 255.0)), 4);
    // Frame and symbol both use the text colour, so laying one over the other changes the alpha,
    // to about 141, but not the red.
    EXPECT_NEAR(symbol.red(), text.red(), 4);
    EXPECT_TRUE(isFrameTone(image.pixel(4, h / 2)));   // the frame around it
    EXPECT_NEAR(qAlpha(image.pixel(4, h / 2)), frameTone().alpha(), 4);
    // The symbol stays within 0.45 of the height around the middle.
    EXPECT_TRUE(isFrameTone(image.pixel(w / 2, static_cast<int>(h * 0.2))));
    // At 64 pixels high the symbol may reach 28.8, from about row 18 to 46. The samples at rows 12
    // and 51 lie just outside.
    EXPECT_TRUE(isFrameTone(image.pixel(w / 2, static_cast<int>(h * 0.8))));
}

TEST(RecordingMenuImageTest, LoadingPutsThePictureOnTheItemOnlyWhenOneArrives) {
    QTemporaryDir dir;
    RecordingThumbnails thumbnails;
    SessionManifest manifest;
    manifest.status = SessionManifest::Status::finalised;
    const auto summary = RecordingSummary::make(SessionFolder{dir.path().toStdString()}, manifest, false,
                                                RecordingDateFormat{QLocale("en_US"), "UTC"});
    QAction item;
    const QIcon before = recordingMenuImage(std::nullopt, 16);
    // The cache key identifies an icon's content, so an unchanged key below shows that no other
    // icon was set.
    item.setIcon(before);

    // No screen movie and no thumbnail: the item keeps its picture.
    norvale::testing::awaitVoid(loadRecordingMenuImage(summary, thumbnails, &item, 16));
    EXPECT_EQ(item.icon().cacheKey(), before.cacheKey());

    // A thumbnail that arrives after the caller stopped waiting is not put on the item.
    ASSERT_TRUE(filled(160, 90, Qt::red).save(QString::fromStdString(summary.folder.thumbnailURL().string()), "jpeg"));
    std::stop_source stop;
    // Stopped before the load even starts, so the outcome does not depend on timing.
    stop.request_stop();
    norvale::testing::awaitVoid(loadRecordingMenuImage(summary, thumbnails, &item, 16, stop.get_token()));
    EXPECT_EQ(item.icon().cacheKey(), before.cacheKey());

    norvale::testing::awaitVoid(loadRecordingMenuImage(summary, thumbnails, &item, 16));
    // This also shows that the first, fruitless load was not remembered: the thumbnail saved since
    // then is found.
    EXPECT_NE(item.icon().cacheKey(), before.cacheKey());
    const QImage shown = item.icon().pixmap(QSize(28, 16)).toImage();
    EXPECT_TRUE(isRed(shown.pixel(shown.width() / 2, shown.height() / 2)));

    // An item that went away meanwhile is left alone.
    auto gone = std::make_unique<QAction>();
    // Launched so that the action can be destroyed without waiting for the load. The load must
    // still run to its end.
    auto loading = norvale::testing::launch(loadRecordingMenuImage(summary, thumbnails, gone.get(), 16));
    gone.reset();
    ASSERT_TRUE(norvale::testing::pumpUntil([&] { return loading.isDone(); }));
}
