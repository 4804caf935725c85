#pragma once
// The picker's capture modes, in the order the mode control shows them. The settings store
// the last one used by its text. Header-only: the picker's library is built elsewhere.

#include <array>
#include <optional>
#include <string_view>

namespace norvale {

enum class PickerMode { display, window, region, space };

inline constexpr std::array<PickerMode, 4> kAllPickerModes = {PickerMode::display, PickerMode::window,
                                                              PickerMode::region, PickerMode::space};

inline std::string_view toText(PickerMode mode) {
    switch (mode) {
    case PickerMode::display: return "display";
    case PickerMode::window: return "window";
    case PickerMode::region: return "region";
    case PickerMode::space: return "space";
    }
    return {};
}

// Exact, case-sensitive; any other text is no mode.
inline std::optional<PickerMode> pickerModeFromText(std::string_view text) {
    for (PickerMode mode : kAllPickerModes) {
        if (toText(mode) == text) return mode;
    }
    return std::nullopt;
}

}  // namespace norvale
