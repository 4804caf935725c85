#pragma once
// The export quality choice, stored in the settings by its text. Header-only so the settings
// can use it without the export library.

#include <optional>
#include <string_view>

namespace norvale {

enum class ExportQuality { standard, high };

inline std::string_view toText(ExportQuality quality) {
    return quality == ExportQuality::high ? "high" : "standard";
}

// Exact, case-sensitive; any other text is no quality (the settings then read `standard`).
inline std::optional<ExportQuality> exportQualityFromText(std::string_view text) {
    if (text == "standard") return ExportQuality::standard;
    if (text == "high") return ExportQuality::high;
    return std::nullopt;
}

}  // namespace norvale
