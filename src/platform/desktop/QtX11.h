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

}  // namespace norvale::platform
