#pragma once
// The application's two global shortcuts: start or stop a take, pause or resume it. Declared
// with their defaults on the shared shortcut facility; installing starts one listener per name
// and replaces any listeners installed before, so a press always makes exactly one call.
// GUI thread only.

#include <functional>
#include <string>

namespace norvale {

namespace platform {
class GlobalShortcuts;
}

inline const std::string kToggleRecordingShortcut = "toggleRecording";
inline const std::string kTogglePauseShortcut = "togglePause";

// Declares both names with their defaults (Ctrl+Alt+R and Ctrl+Alt+P).
void declareHotkeys(platform::GlobalShortcuts& shortcuts);

// Declares the names when needed and calls `onToggleRecording` / `onTogglePause` once per
// press of their shortcuts. Key releases call nothing.
void installHotkeys(platform::GlobalShortcuts& shortcuts, std::function<void()> onToggleRecording,
                    std::function<void()> onTogglePause);

}  // namespace norvale
