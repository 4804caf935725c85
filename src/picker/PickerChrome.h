#pragma once
// The controls the picker hosts on its overlays: the region's accessory, the more-windows
// button, the Space cards, and the placement of floating parts beside the control bar. The
// widgets implement it; tests record the calls. GUI thread.

#include "capture/SpaceInfo.h"
#include "platform/core/Geometry.h"

#include <functional>
#include <vector>

namespace norvale {

struct PickerState;
class PickerOverlay;

class PickerChrome {
public:
    virtual ~PickerChrome() = default;

    // Set once by the controller: the more-windows button and a clicked Space card.
    std::function<void()> onShowWindowList;
    std::function<void(const SpaceInfo&)> onChooseSpace;

    virtual void updateAccessory(const PickerState& state, const std::vector<PickerOverlay*>& overlays) = 0;
    // Shows the button on `anchor`, or removes it for null.
    virtual void updateMoreWindowsButton(PickerOverlay* anchor) = 0;
    // Shows the state's Space cards on these overlays; an empty list removes every card.
    virtual void updateSpaceCards(const PickerState& state, const std::vector<PickerOverlay*>& overlays) = 0;
    // The origin of a floating part of `size` beside the control bar, inside `visibleFrame`.
    virtual platform::Point placement(platform::Size size, const platform::Rect& controlBarFrame,
                                      const platform::Rect& visibleFrame) const = 0;
    // Takes every hosted control off the overlays.
    virtual void remove() = 0;
};

}  // namespace norvale
