#pragma once
// The screen the user works on: the one with the pointer, else the one of the window that has
// the keyboard focus, else the primary screen, else the first. Windows that open for the user
// (the control bar, the picker's anchor) go there rather than to the primary monitor. GUI thread.

class QScreen;

namespace norvale::platform {

// Null only when there is no screen at all.
QScreen* workingScreen();

}  // namespace norvale::platform
