#pragma once
// Makes the windows of the picker: one overlay per display and the window-list panel. The
// widget layer implements it; tests make recording fakes. GUI thread.

#include "session/DisplayInfo.h"

#include <memory>

namespace norvale {

class PickerOverlay;
class PickerOverlayViewDelegate;
class WindowListModel;
class WindowListPanel;

class PickerViewFactory {
public:
    virtual ~PickerViewFactory() = default;
    // An overlay over the display's frame, ordered front and fading in; `delegate` outlives it.
    virtual std::unique_ptr<PickerOverlay> makeOverlay(const DisplayInfo& display,
                                                       PickerOverlayViewDelegate& delegate) = 0;
    // A panel showing `model`, which outlives it; not yet shown.
    virtual std::unique_ptr<WindowListPanel> makeWindowListPanel(WindowListModel& model) = 0;
    // Puts the ordinary arrow back once the picker has gone.
    virtual void resetCursor() = 0;
};

}  // namespace norvale
