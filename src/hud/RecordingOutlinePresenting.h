#pragma once
// What the take coordinator asks of the outline around a recorded region or window. The
// outline's controller is the one implementation; tests put a fake in its place. GUI thread.

#include "hud/RecordingOutline.h"
#include "platform/core/Geometry.h"

namespace norvale {

class RecordingOutlinePresenting {
public:
    virtual ~RecordingOutlinePresenting() = default;
    // Presents the outline around `area` (screen coordinates, y up), the area on screen.
    virtual void show(const platform::Rect& area, RecordingOutline::Shape shape, RecordingOutline::Phase phase) = 0;
    // When presented and changed, moves the outline.
    virtual void update(const platform::Rect& area) = 0;
    // When presented and changed: the outline fades out while the area is off screen.
    virtual void setAreaOnScreen(bool onScreen) = 0;
    virtual void setPhase(RecordingOutline::Phase phase) = 0;
    virtual void hide() = 0;
};

}  // namespace norvale
