#pragma once
// What the editor overlay paints for a display value, and the painting itself: the dim and
// the camera still's mask (even-odd paths), the still through its transform, the bubble's
// outline and its four resize handles. Geometry is worked out in the overlay's y-up space and
// turned into widget coordinates (y down) here, through the platform's one conversion.

#include "editor/EditorBubbleOverlayDisplay.h"

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QTransform>

#include <optional>

class QPainter;

namespace norvale::EditorBubbleOverlayPainter {

inline constexpr double kHandleDiameter = 9;
inline constexpr double kDimAlpha = 0.45;
inline constexpr double kStillCornerRadius = 12;

struct Stroke {
    QColor colour;
    double width = 0;
    friend bool operator==(const Stroke&, const Stroke&) = default;
};
// The outline's stroke: the accent while selected or framing, white while only hovered, none
// otherwise; wider (and the hover opaque) when the desktop asks for more contrast.
std::optional<Stroke> outlineStroke(bool selectedOrFraming, bool hovering, bool increaseContrast, const QColor& accent);

// Everything painted for one display, in widget coordinates. Empty paths paint nothing.
struct Layers {
    QPainterPath bubble;
    QPainterPath dim;          // even-odd: the picture and the framing area less the bubble
    QPainterPath stillMask;    // even-odd: the framing area less the bubble; empty without a still
    QRectF stillRect;          // the still is drawn into this rectangle through `stillTransform`
    QTransform stillTransform;
    std::optional<Stroke> outline;
    QPainterPath handles;
};
// Nothing while playing or without a bubble at the playhead.
Layers layers(const EditorBubbleOverlayDisplay& display, QSizeF viewSize, bool hovering, bool increaseContrast,
              const QColor& accent);
void paint(QPainter& painter, const Layers& layers, const QImage& still);

}  // namespace norvale::EditorBubbleOverlayPainter
