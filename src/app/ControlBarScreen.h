#pragma once
// Which screen the control bar goes on for a capture display: the application's screen that
// shows that display, else the screen the user works on (the one with the pointer). GUI thread.

#include "session/DisplayInfo.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QScreen;

namespace norvale {

// Null only when there is no screen at all, which is logged. `screenForDisplay` answers the
// screen of a display, or null for a display that is gone.
QScreen* controlBarScreen(std::optional<uint32_t> displayID, const std::function<QScreen*(uint32_t)>& screenForDisplay);
// The same over the displays of the current monitor layout, matched by monitor name.
QScreen* controlBarScreen(std::optional<uint32_t> displayID, const std::vector<DisplayInfo>& displays);

}  // namespace norvale
