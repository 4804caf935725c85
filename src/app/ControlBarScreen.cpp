/*
 * Picks the control bar's screen in two steps, the capture display's own screen and then the
 * working screen.
 */
#include "app/ControlBarScreen.h"

#include "capture/DisplayIdentity.h"
#include "platform/core/Logger.h"
#include "platform/desktop/WorkingScreen.h"

#include <QGuiApplication>
#include <QScreen>

namespace norvale {

QScreen* controlBarScreen(std::optional<uint32_t> displayID, const std::function<QScreen*(uint32_t)>& screenForDisplay) {
    // No display, no lookup function and a lookup answering null all fall through to the working
    // screen.
    if (displayID && screenForDisplay) {
        if (QScreen* screen = screenForDisplay(*displayID)) return screen;
    }
    if (QScreen* working = platform::workingScreen()) return working;
    platform::logError(lcApp(), QStringLiteral("No screen for the control bar"));
    return nullptr;
}

QScreen* controlBarScreen(std::optional<uint32_t> displayID, const std::vector<DisplayInfo>& displays) {
    // The lambda may hold the list by reference because it is used only during this call.
    return controlBarScreen(displayID, [&displays](uint32_t id) { return screenForDisplayID(id, displays); });
}

}  // namespace norvale
