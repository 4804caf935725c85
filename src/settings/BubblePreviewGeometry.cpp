/*
 * Turns a bubble style into positions on the miniature screen. previewPictureTransform takes the
 * bounds, zoom and move from previewLayerGeometry and builds one matrix from them, flipping the
 * move's upward y to Qt's downward y on the way.
 */
#include "settings/BubblePreviewGeometry.h"

#include <algorithm>

namespace norvale {

// A size of 0.25, if within the clamped range, gives a side of 36 and an offset of 23.76, so the
// square starts at (5.76, 102.24) and ends 5.76 above the bottom edge.
QRectF miniatureBubbleRect(const BubbleStyle& style) {
    const double size = BubbleStyle::clampedSize(style.size);
    const double side = size * kMiniatureHeight;
    const double offset = (size / 2 + kMiniatureInset) * kMiniatureHeight;
    const QPointF centre(offset, kMiniatureHeight - offset);
    return QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side);
}

PreviewLayerGeometry previewLayerGeometry(const BubbleStyle& style, QSizeF cameraSize, double side) {
    PreviewLayerGeometry g;
    g.bounds = QSizeF(side, side);
    const double w = cameraSize.width(), h = cameraSize.height();
    const double m = std::min(w, h);
    // Written as a negated test so that NaN sizes also end here.
    if (!(w > 0 && h > 0 && m > 0 && side > 0)) return g;
    const BubbleFraming framing = style.framing.clamped(platform::Size(w, h));
    const double cropSide = m / framing.zoom;
    if (!(cropSide > 0)) return g;
    const double cropMidX = framing.center.x * w;
    const double cropMidY = framing.center.y * h;
    const double k = side / m;
    const double j = m / cropSide;
    // With a 1280 by 720 picture, side 36, zoom 2 and centre (0.25, 0.5), x is 320, k is 0.05 and
    // j is 2, so the picture moves right by 32. Mirrored, x is 960 and it moves left by 32.
    const double x = style.mirror ? w - cropMidX : cropMidX;
    g.bounds = QSizeF(w * k, h * k);
    g.scale = j;
    g.translation = QPointF(j * k * (w / 2 - x), j * k * (cropMidY - h / 2));
    return g;
}

QTransform previewPictureTransform(const BubbleStyle& style, QSizeF cameraSize, double side) {
    const PreviewLayerGeometry g = previewLayerGeometry(style, cameraSize, side);
    const double w = cameraSize.width(), h = cameraSize.height();
    if (!(w > 0 && h > 0)) return {};
    // Picture pixel -> layer point (centred at the origin) -> zoom -> move to the bubble's centre.
    QTransform t;
    // QTransform calls take effect on a point in reverse order, so the last call below is applied
    // first.
    t.translate(side / 2 + g.translation.x(), side / 2 - g.translation.y());
    t.scale(g.scale, g.scale);
    t.translate(-g.bounds.width() / 2, -g.bounds.height() / 2);
    t.scale(g.bounds.width() / w, g.bounds.height() / h);
    if (style.mirror) {
        // Together these two map x to w - x, still in picture pixels.
        t.translate(w, 0);
        t.scale(-1, 1);
    }
    return t;
}

}  // namespace norvale
