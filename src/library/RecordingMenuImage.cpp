/*
 * Draws a recording's picture for a menu item, at once from the cache or later when a load
 * finishes. setRecordingMenuImage is the entry: it sets an icon immediately and, if a picture may
 * still come, starts loadRecordingMenuImage, which replaces the icon. Both go through
 * recordingMenuImage, which draws the same frame once for each pixel ratio.
 */
#include "library/RecordingMenuImage.h"

#include "platform/core/SerialQueue.h"

#include <QAction>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <cmath>

namespace norvale {

namespace {

constexpr double kCornerRatio = 0.14;   // of the height
constexpr double kSymbolRatio = 0.45;   // of the height
constexpr int kFillAlpha = 26;          // the faintest label tone: a tenth of the text colour
constexpr int kSymbolAlpha = 128;       // the secondary label tone: half of it

// Reads the palette at drawing time; an icon already made keeps its old colours when the palette
// changes.
QColor textTone(int alpha) {
    QColor c = QGuiApplication::palette().color(QPalette::WindowText);
    c.setAlpha(alpha);
    return c;
}

// A film strip: a body with a row of perforations along each long side.
void drawFilmSymbol(QPainter& p, const QRectF& area) {
    // For a picture 18 points high the strip is 8.1 high and about 6.5 wide.
    const double side = kSymbolRatio * area.height();
    const QRectF body(area.center().x() - side * 0.4, area.center().y() - side / 2, side * 0.8, side);
    p.setPen(Qt::NoPen);
    p.setBrush(textTone(kSymbolAlpha));
    p.drawRoundedRect(body, side * 0.1, side * 0.1);
    const double hole = side / 7;
    // Source mode replaces the strip's pixels instead of blending over them, so the holes get the
    // frame's faint tone rather than a darker mix.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.setBrush(textTone(kFillAlpha));
    for (int i = 0; i < 3; ++i) {
        // The strip is seven holes high: holes fill the second, fourth and sixth sevenths, with
        // equal gaps around them.
        const double y = body.top() + hole + i * 2 * hole;
        p.drawRect(QRectF(body.left() + hole * 0.5, y, hole, hole));
        p.drawRect(QRectF(body.right() - hole * 1.5, y, hole, hole));
    }
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

}  // namespace

QImage drawRecordingMenuImage(const std::optional<QImage>& thumbnail, int heightPoints, qreal devicePixelRatio) {
    // A height of 18 gives a width of 32, and at ratio 2 an image of 64 by 36 pixels.
    const int width = static_cast<int>(std::lround(16.0 * heightPoints / 9.0));
    QImage image(QSize(static_cast<int>(std::lround(width * devicePixelRatio)), static_cast<int>(std::lround(heightPoints * devicePixelRatio))),
                 QImage::Format_ARGB32_Premultiplied);
    // Must come before the painter is made, so that all drawing below is in points.
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF rect(0, 0, width, heightPoints);
    const double radius = std::lround(kCornerRatio * heightPoints);
    QPainterPath frame;
    frame.addRoundedRect(rect, radius, radius);
    p.fillPath(frame, textTone(kFillAlpha));
    if (thumbnail && !thumbnail->isNull()) {
        p.setClipPath(frame);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF size = thumbnail->deviceIndependentSize();
        // A side shorter than one point would make the division below useless or impossible; such
        // a picture is stretched over the frame instead.
        if (size.width() < 1 || size.height() < 1) {
            p.drawImage(rect, *thumbnail);
        } else {
            // The smaller ratio fits the whole picture in: 320 by 240 in a frame of 32 by 18
            // scales by 0.075 to 24 by 18, leaving 4 points of the frame's tone on each side.
            const double scale = std::min(rect.height() / size.height(), rect.width() / size.width());
            const QSizeF drawn = size * scale;
            p.drawImage(QRectF(rect.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn), *thumbnail);
        }
    } else {
        drawFilmSymbol(p, rect);
    }
    return image;
}

QIcon recordingMenuImage(const std::optional<QImage>& thumbnail, int heightPoints) {
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0}) icon.addPixmap(QPixmap::fromImage(drawRecordingMenuImage(thumbnail, heightPoints, ratio)));
    return icon;
}

QCoro::Task<> loadRecordingMenuImage(RecordingSummary recording, RecordingThumbnails& thumbnails, QPointer<QAction> item,
                                     int heightPoints, std::stop_token stop) {
    NORVALE_ASSERT_MAIN_THREAD();
    const auto pending = thumbnails.thumbnail(recording.folder, recording.duration, stop);
    const std::optional<std::optional<QImage>> thumbnail = co_await pending;
    // The outer optional is empty when the wait brought no answer, the inner one when there is no
    // picture. The item may have been deleted during the wait.
    if (!thumbnail || !*thumbnail || stop.stop_requested() || !item) co_return;
    item->setIcon(recordingMenuImage(**thumbnail, heightPoints));
}

std::optional<std::stop_source> setRecordingMenuImage(QAction& item, const RecordingSummary& recording,
                                                      RecordingThumbnails& thumbnails, int heightPoints) {
    const std::optional<QImage> cached = thumbnails.cachedImage(recording.folder);
    item.setIcon(recordingMenuImage(cached, heightPoints));
    if (cached || recording.status == RecordingSummary::Status::missingScreen) return std::nullopt;
    std::stop_source load;
    // The returned task is dropped on purpose: the coroutine has already started and runs on by
    // itself. The stop source is the caller's means to end it.
    loadRecordingMenuImage(recording, thumbnails, QPointer<QAction>(&item), heightPoints, load.get_token());
    return load;
}

}  // namespace norvale
