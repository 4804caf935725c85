#pragma once
// What an overlay view hands over: pointer movement, presses, drags, key commands and the
// question which cursor to show. Points are global model coordinates (y up). GUI thread.

#include "picker/PickerCommand.h"
#include "platform/core/Geometry.h"

#include <Qt>

namespace norvale {

class PickerOverlayViewDelegate {
public:
    virtual void mouseMoved(platform::Point point) = 0;
    // Alt held while pressing or dragging snaps the region to window edges.
    virtual void mouseDown(platform::Point point, Qt::KeyboardModifiers modifiers, int clickCount) = 0;
    virtual void mouseDragged(platform::Point point, Qt::KeyboardModifiers modifiers) = 0;
    virtual void mouseUp() = 0;
    virtual void perform(const PickerCommand& command) = 0;
    virtual Qt::CursorShape cursor(platform::Point point) const = 0;

protected:
    ~PickerOverlayViewDelegate() = default;
};

}  // namespace norvale
