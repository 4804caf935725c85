/*
 * Builds the window callbacks of the rejoiner on an X11 desktop, which both callbacks keep alive
 * by shared ownership.
 */
#include "capture/SpaceRejoiner.h"

#include "platform/x11/X11Desktop.h"

namespace norvale {

SpaceRejoiner::Desktop SpaceRejoiner::x11Desktop(std::shared_ptr<platform::X11Desktop> desktop) {
    Desktop bundle;
    bundle.isOnActiveSpace = [desktop](QWindow* window) {
        return desktop->isOnCurrentDesktop(static_cast<uint32_t>(window->winId()));
    };
    bundle.setOnAllDesktops = [desktop](QWindow* window, bool allDesktops) {
        // If the current desktop can't be read, the window goes to desktop 0.
        const uint32_t target = allDesktops ? platform::X11Desktop::kAllDesktops : desktop->currentDesktop().value_or(0);
        desktop->moveWindow(static_cast<uint32_t>(window->winId()), target);
    };
    return bundle;
}

}  // namespace norvale
