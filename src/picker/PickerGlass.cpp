/*
 * Paints a translucent panel in the palette's colours and builds the rounded paths for it. The
 * painter's state is saved and restored, so callers set their own render hints afterwards.
 */
#include "picker/PickerGlass.h"

#include <QPainter>

namespace norvale {

void PickerGlass::paint(QPainter& painter, const QPainterPath& shape, const QPalette& palette,
                        bool increasedContrast) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette.color(QPalette::Window);
    fill.setAlphaF(0.86f);
    painter.fillPath(shape, fill);
    QColor rim = palette.color(QPalette::Light);
    rim.setAlphaF(0.5f);
    // The pen is centred on the path, so half a point of the rim falls outside the shape.
    painter.strokePath(shape, QPen(rim, 1));
    if (increasedContrast) {
        QColor outline = palette.color(QPalette::WindowText);
        outline.setAlphaF(0.6f);
        // Inside the edge: a 1-point pen on the shape shrunk by half a point.
        const QRectF bounds = shape.boundingRect();
        QTransform shrink;
        // Read from the last call up: centre to the origin, scale, move back. A width of 160 is
        // scaled by 159/160, which brings each side in by 0.5.
        shrink.translate(bounds.center().x(), bounds.center().y());
        shrink.scale((bounds.width() - 1) / bounds.width(), (bounds.height() - 1) / bounds.height());
        shrink.translate(-bounds.center().x(), -bounds.center().y());
        painter.strokePath(shrink.map(shape), QPen(outline, 1));
    }
    painter.restore();
}

QPainterPath PickerGlass::roundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

}  // namespace norvale
