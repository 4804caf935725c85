/*
 * Converts between a settings tab and its fixed text; the two functions are inverses, so a pane
 * written as text reads back as the same pane.
 */
#pragma once
// The settings window's panes, in tab order; the text is the tab's identifier.

#include <optional>
#include <string_view>

namespace norvale {

enum class SettingsPane { recording, camera, audio, exportPane, storage };

constexpr std::string_view identifier(SettingsPane pane) {
    switch (pane) {
    case SettingsPane::recording: return "recording";
    case SettingsPane::camera: return "camera";
    case SettingsPane::audio: return "audio";
    // The enumerator can't be called export, a C++ keyword, but the text can.
    case SettingsPane::exportPane: return "export";
    case SettingsPane::storage: return "storage";
    }
    return "recording";
}

constexpr std::optional<SettingsPane> settingsPane(std::string_view identifier) {
    for (SettingsPane pane : {SettingsPane::recording, SettingsPane::camera, SettingsPane::audio,
                              SettingsPane::exportPane, SettingsPane::storage})
        if (norvale::identifier(pane) == identifier) return pane;
    // Unknown or empty text gives no pane, leaving the fallback to the caller.
    return std::nullopt;
}

}  // namespace norvale
