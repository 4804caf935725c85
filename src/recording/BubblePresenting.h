#pragma once
// What the take coordinator and the take flow need of the floating camera bubble. GUI thread.
// The callbacks run on the GUI thread; the owner sets them once and may leave any of them empty.

#include "platform/core/Geometry.h"
#include "session/BubbleSnapshot.h"
#include "session/BubbleStyle.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace norvale {

class BubblePresenting {
public:
    virtual ~BubblePresenting() = default;

    // Every change of the bubble, at most one per 1/30 s while the user drags or frames, and
    // the final state at once when an interaction ends.
    std::function<void(const BubbleSnapshot&)> onChange;
    // The followed window's new frame (screen coordinates, y up).
    std::function<void(const platform::Rect&)> onCaptureRectChange;
    // The followed window went on screen (true) or off it (false).
    std::function<void(bool)> onCaptureVisibilityChange;
    // The bubble's frame on screen when it changes; none while it is not showing.
    std::function<void(const std::optional<platform::Rect>&)> onFrameChange;

    // The recorded area the bubble must stay inside (screen coordinates, y up); none means the
    // main screen's visible area. An equal value changes nothing.
    virtual std::optional<platform::Rect> contentRect() const = 0;
    virtual void setContentRect(const std::optional<platform::Rect>& rect) = 0;
    // The bubble's look with its live centre and size. Writing it applies every field and
    // stores the look in the settings.
    virtual BubbleStyle style() const = 0;
    virtual void setStyle(const BubbleStyle& style) = 0;

    // Presents the bubble: above the picker's overlays while the user picks the source
    // (`picking`), at the bubble's own level during the countdown and the take.
    virtual void show(bool picking) = 0;
    virtual void hide() = 0;
    // Keeps the bubble inside an X11 window while it moves and resizes, reporting its frame
    // and on-screen state; none stops following.
    virtual void follow(std::optional<uint32_t> windowID) = 0;
    // Shows or hides the camera picture of a presented bubble.
    virtual void setCameraVisible(bool visible, bool animated) = 0;
    // Returns the picture to the whole camera picture; does nothing during a move or resize.
    virtual void resetFraming() = 0;
};

}  // namespace norvale
