/*
 * Turns the overlay's state into painted shapes in two steps that share no state. The first works
 * out a Layers value without touching a painter, and the second draws it, leaving out empty paths
 * and a missing stroke. Paths are already in widget coordinates when they reach the painter. The
 * still's rectangle is the exception: it is centred on the origin and gets its place from the
 * transform.
 */
#include "editor/EditorBubbleOverlayPainter.h"

#include "editor/EditorBubbleOverlayGeometry.h"
#include "platform/x11/X11RootSpace.h"
#include "session/BubbleGeometry.h"

#include <QPainter>

#include <algorithm>

namespace norvale::EditorBubbleOverlayPainter {

using platform::Rect;

namespace {

constexpr double kAccentWidth = 2;
constexpr double kAccentContrastWidth = 3;
constexpr double kHoverWidth = 1.5;
constexpr double kHoverContrastWidth = 2;
constexpr double kHoverAlpha = 0.7;
constexpr double kHandleStrokeAlpha = 0.35;
constexpr double kHandleStrokeWidth = 0.5;
constexpr double kHandleShadowAlpha = 0.3;
constexpr double kHandleShadowRadius = 1.5;

// The upper edge in y-up space becomes the smallest y, which QRectF takes as its top: in a view
// 100 high, y 10 to 30 becomes 70 to 90.
QRectF qtRect(const platform::X11RootSpace& space, const Rect& r) {
    const Rect q = space.toRoot(r);
    return {q.minX(), q.minY(), q.width(), q.height()};
}

}  // namespace

std::optional<Stroke> outlineStroke(bool selectedOrFraming, bool hovering, bool increaseContrast, const QColor& accent) {
    if (selectedOrFraming) return Stroke{accent, increaseContrast ? kAccentContrastWidth : kAccentWidth};
    if (hovering) {
        QColor white(Qt::white);
        white.setAlphaF(static_cast<float>(increaseContrast ? 1.0 : kHoverAlpha));
        return Stroke{white, increaseContrast ? kHoverContrastWidth : kHoverWidth};
    }
    return std::nullopt;
}

Layers layers(const EditorBubbleOverlayDisplay& display, QSizeF viewSize, bool hovering, bool increaseContrast,
              const QColor& accent) {
    namespace G = EditorBubbleOverlayGeometry;
    Layers out;
    const Rect bounds(0, 0, viewSize.width(), viewSize.height());
    const Rect content = G::contentRect(display.contentSize, bounds);
    const auto bubble = G::bubbleRect(display.placement, content);
    if (!bubble || display.isPlaying) return out;
    // The overlay's y-up space flips into widget coordinates as a screen's does into the root's.
    const platform::X11RootSpace space{bounds};

    const QRectF square = qtRect(space, *bubble);
    out.bubble = BubbleGeometry::outline(square.width(), display.style.cornerRadius).translated(square.topLeft());

    if (display.isFraming) {
        const Rect area = G::framingArea(display, *bubble, bounds);
        out.dim.setFillRule(Qt::OddEvenFill);
        out.dim.addRect(qtRect(space, content.united(area)));
        // A point in the bubble lies inside both shapes, an even count, so the fill leaves a hole
        // there.
        out.dim.addPath(out.bubble);
        const auto camera = G::cameraGeometry(display, *bubble);
        if (!display.cameraFrame.isNull() && camera && !area.isNull()) {
            const QRectF areaRect = qtRect(space, area);
            // The radius stops at half the shorter side: an area 20 by 100 gets 10, not 12.
            const double r = std::min({areaRect.width() / 2, kStillCornerRadius, areaRect.height() / 2});
            out.stillMask.setFillRule(Qt::OddEvenFill);
            out.stillMask.addRoundedRect(areaRect, r, r);
            out.stillMask.addPath(out.bubble);
            out.stillRect = QRectF(-camera->size.width / 2, -camera->size.height / 2, camera->size.width,
                                   camera->size.height);
            // Widget y runs down, so the move's y turns round; scale and mirror are symmetric.
            QTransform t;
            // Qt applies the last call first, so the still is mirrored and scaled about its own
            // centre and only then moved. The translation is not multiplied by the scale: at scale
            // 2, a translation of 10 moves the still by 10.
            t.translate(square.center().x() + camera->translation.x, square.center().y() - camera->translation.y);
            t.scale(camera->scale, camera->scale);
            if (display.style.mirror) t.scale(-1, 1);
            out.stillTransform = t;
        }
    }

    out.outline = outlineStroke(display.isSelected || display.isFraming, hovering, increaseContrast, accent);

    if (display.isSelected && !display.isFraming) {
        for (const QPointF corner : {square.topLeft(), square.topRight(), square.bottomLeft(), square.bottomRight()})
            out.handles.addEllipse(corner, kHandleDiameter / 2, kHandleDiameter / 2);
    }
    return out;
}

void paint(QPainter& painter, const Layers& layers, const QImage& still) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!layers.stillMask.isEmpty() && !still.isNull()) {
        painter.save();
        // The clip must be set before the transform, because its path is in widget coordinates and
        // would otherwise be scaled and moved with the still. The restore keeps both from
        // affecting the layers drawn later.
        painter.setClipPath(layers.stillMask);
        painter.setTransform(layers.stillTransform, true);
        painter.drawImage(layers.stillRect, still);
        painter.restore();
    }
    if (!layers.dim.isEmpty()) {
        QColor black(Qt::black);
        black.setAlphaF(static_cast<float>(kDimAlpha));
        painter.fillPath(layers.dim, black);
    }
    if (layers.outline) painter.strokePath(layers.bubble, QPen(layers.outline->colour, layers.outline->width));
    if (!layers.handles.isEmpty()) {
        QColor shadow(Qt::black);
        shadow.setAlphaF(static_cast<float>(kHandleShadowAlpha / 2));
        // A stroke is centred on its path, so this pen, 3 wide, reaches 1.5 beyond the handle's
        // edge. The white fill drawn afterwards covers the inner half.
        painter.strokePath(layers.handles, QPen(shadow, 2 * kHandleShadowRadius));
        QColor stroke(Qt::black);
        stroke.setAlphaF(static_cast<float>(kHandleStrokeAlpha));
        painter.setPen(QPen(stroke, kHandleStrokeWidth));
        painter.setBrush(Qt::white);
        painter.drawPath(layers.handles);
    }
}

}  // namespace norvale::EditorBubbleOverlayPainter
