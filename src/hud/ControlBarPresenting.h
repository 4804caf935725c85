#pragma once
// What the take coordinator asks of the floating control bar. The bar's controller is the one
// implementation; tests of the coordinator put a fake in its place. GUI thread only.

#include "platform/core/Geometry.h"
#include "session/CaptureSelection.h"

#include <cstdint>
#include <optional>

namespace norvale {

class ControlBarPresenting {
public:
    virtual ~ControlBarPresenting() = default;
    // Shows the bar for picking on the screen of a capture display; an unknown display or none
    // gives the primary screen, else the first one.
    virtual void show(std::optional<uint32_t> displayID) = 0;
    // Hides the bar, ends its take placement and clears the picker model's bar frame.
    virtual void hide() = 0;
    // Moves the bar to its place for the take of `selection`.
    virtual void placeForRecording(const CaptureSelection& selection) = 0;
    // The recorded area moved (a followed window); a bar placed beside it follows.
    virtual void update(const platform::Rect& area) = 0;
    // The camera bubble's screen frame, or none; the bar keeps clear of it.
    virtual void setBubbleFrame(const std::optional<platform::Rect>& frame) = 0;
};

}  // namespace norvale
