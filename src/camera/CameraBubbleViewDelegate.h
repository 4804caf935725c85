#pragma once
// How the camera bubble's view hands its input to the bubble controller. Points are global
// screen points (y up); picture points are normalised to the bubble square (y down). GUI thread.

#include "platform/core/Geometry.h"
#include "session/BubbleGeometry.h"

#include <optional>

namespace norvale {

class CameraBubbleViewDelegate {
public:
    virtual ~CameraBubbleViewDelegate() = default;
    // A move (no anchor) or a resize by a corner starts at `point`.
    virtual void beginGesture(std::optional<BubbleGeometry::Anchor> anchor, platform::Point point) = 0;
    virtual void updateGesture(platform::Point point) = 0;
    virtual void endGesture() = 0;
    virtual void toggleFramingPicture() = 0;
    // Zooms the picture by `factor` about a picture point.
    virtual void zoomPicture(double factor, platform::Point around, bool isFinished) = 0;
    // Moves the picture by a delta in view points (x right, y down).
    virtual void panPicture(platform::Point delta, bool isFinished) = 0;
    // Between the whole picture and a 2× zoom about a picture point.
    virtual void smartZoomPicture(platform::Point at) = 0;
};

}  // namespace norvale
