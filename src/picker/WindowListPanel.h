#pragma once
// The floating panel that shows a window list's model, as the picker controller sees it.

#include "platform/core/Geometry.h"

namespace norvale {

class WindowListPanel {
public:
    virtual ~WindowListPanel() = default;
    virtual platform::Size size() const = 0;
    // Global model coordinates.
    virtual void setOrigin(platform::Point origin) = 0;
    // Takes the keyboard, comes to the front and fades in.
    virtual void show() = 0;
    // Hides and closes at once.
    virtual void close() = 0;
};

}  // namespace norvale
