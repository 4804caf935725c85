/*
 * Reads wheel and pinch events into small steps of zoom or pan, without keeping anything between
 * events.
 */
#include "editor/EditorBubbleOverlayInput.h"

#include "camera/CameraBubbleView.h"

#include <QNativeGestureEvent>
#include <QWheelEvent>

#include <algorithm>

namespace norvale::EditorBubbleOverlayInput {

namespace {
constexpr double kAngleUnitsPerLine = 120;
constexpr double kMinPinchFactor = 0.01;
}  // namespace

WheelStep wheelStep(const QWheelEvent& event) {
    const bool precise = !event.pixelDelta().isNull();
    const QPointF delta = precise ? QPointF(event.pixelDelta()) : QPointF(event.angleDelta()) / kAngleUnitsPerLine;
    WheelStep step;
    step.ends = event.phase() == Qt::NoScrollPhase || event.phase() == Qt::ScrollEnd;
    if (event.modifiers() & Qt::ControlModifier) {
        // Undoes the system's inverted scrolling for zoom only; panning takes the delta as
        // reported.
        const double dy = event.inverted() ? -delta.y() : delta.y();
        step.kind = WheelStep::Kind::zoom;
        step.factor = CameraBubbleView::scrollZoomFactor(dy, precise);
    } else {
        // Pixel deltas are already points, while lines are scaled: an angle delta of 240 is 2
        // lines, or 20 points.
        const double k = precise ? 1 : kLinePanPoints;
        step.kind = WheelStep::Kind::pan;
        step.panDelta = {delta.x() * k, delta.y() * k};
    }
    return step;
}

std::optional<PinchStep> pinchStep(const QNativeGestureEvent& event) {
    switch (event.gestureType()) {
    case Qt::BeginNativeGesture: return PinchStep{1, false};
    // The event's value is a relative change, so 0.1 gives 1.1. The floor keeps the factor
    // positive, as zoomedFraming ignores one of zero or less: -1.2 gives 0.01.
    case Qt::ZoomNativeGesture: return PinchStep{std::max(1 + event.value(), kMinPinchFactor), false};
    case Qt::EndNativeGesture: return PinchStep{1, true};
    default: return std::nullopt;
    }
}

}  // namespace norvale::EditorBubbleOverlayInput
