#pragma once
// The X connection Qt's xcb platform uses, for facilities that must act on Qt's own windows
// or receive their events through Qt's event loop (key grabs, restacking). Null on any other
// platform (offscreen, Wayland). GUI thread only.

#include <cstdint>

struct xcb_connection_t;

namespace norvale::platform {

xcb_connection_t* qtXcbConnection();
// The root window of Qt's default screen, or 0.
uint32_t qtXcbRoot();
// The number of Qt's default screen on the X display, or 0.
int qtXcbScreenNumber();

// The X window that has the keyboard focus now, or 0 (none, pointer root, or no X server).
uint32_t qtXcbInputFocus();
// Gives the keyboard focus to `window` (0 does nothing); the window may be gone by now.
void qtXcbSetInputFocus(uint32_t window);

}  // namespace norvale::platform
