#pragma once
// How the editor overlay reads wheel and pinch events: a zoom or a pan of the camera's framing,
// and whether the event ends its undo step. Ctrl stands for the zoom modifier. A wheel event
// with a pixel delta is precise (a touchpad); otherwise its angle delta counts in lines of 120.
// Touchpad scrolls end on their end phase (X11 has no momentum phase); a phase-less wheel event
// ends its step at once. Pinches are zoom gestures of XInput 2.4 touchpads. GUI thread.

#include "platform/core/Geometry.h"

#include <optional>

class QWheelEvent;
class QNativeGestureEvent;

namespace norvale::EditorBubbleOverlayInput {

// Points a wheel line pans the picture by.
inline constexpr double kLinePanPoints = 10;

struct WheelStep {
    enum class Kind { zoom, pan };
    Kind kind = Kind::pan;
    double factor = 1;          // zoom only
    platform::Point panDelta;   // pan only: x right, y down, in points
    bool ends = false;
    friend bool operator==(const WheelStep&, const WheelStep&) = default;
};
WheelStep wheelStep(const QWheelEvent& event);

struct PinchStep {
    double factor = 1;   // what the zoom is multiplied by, never below 0.01
    bool ends = false;
    friend bool operator==(const PinchStep&, const PinchStep&) = default;
};
// None for a gesture that is not part of a pinch.
std::optional<PinchStep> pinchStep(const QNativeGestureEvent& event);

}  // namespace norvale::EditorBubbleOverlayInput
