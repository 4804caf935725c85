#pragma once
// Whether a window is covered by one of its own window-modal dialogs (a sheet, a folder dialog
// opened on it): such a dialog takes the window's input, so the window's own key and gesture
// handling stands aside meanwhile. GUI thread only.

class QWidget;

namespace norvale::platform {

// A visible window-modal dialog whose parent lies in `window` is open.
bool hasWindowModalDialog(const QWidget& window);

}  // namespace norvale::platform
