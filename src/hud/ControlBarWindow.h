#pragma once
// The window the control bar's controller places: its frame in screen points (y up), whether it
// is on screen, its level, and the bar's content inside it. The panel on the desktop is one
// implementation; tests of the controller's rules use a fake. GUI thread only.

#include "platform/core/Geometry.h"

#include <functional>

class QWidget;

namespace norvale {

class ControlBarWindow {
public:
    virtual ~ControlBarWindow() = default;

    virtual platform::Rect frame() const = 0;
    virtual void setFrame(const platform::Rect& frame) = 0;
    virtual bool isVisible() const = 0;
    // Shows the window above the others of its level, without taking the focus.
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    virtual int level() const = 0;
    virtual void setLevel(int level) = 0;
    // Hosts the bar's content at the bottom centre, inside the margin; the window owns it.
    virtual void setContent(QWidget* content) = 0;
    // Lays the content out now, so that it reports its current size.
    virtual void layoutContent() = 0;

    // A left press on the window or its controls, before the control sees it.
    std::function<void()> onPress;
    // The window moved (by the controller, the user or anything else).
    std::function<void()> onMove;
    // Escape reached the window.
    std::function<void()> onCancel;
};

}  // namespace norvale
