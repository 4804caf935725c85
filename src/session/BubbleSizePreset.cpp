/*
 * Maps the size presets to bubble sizes and to the texts they are stored under. Both reverse
 * lookups walk the preset list and call the forward function, so each value and text is written
 * down just once.
 */
#include "session/BubbleSizePreset.h"

#include <cmath>

namespace norvale {

namespace {
constexpr double kMatchTolerance = 0.005;
}  // namespace

double bubbleSize(BubbleSizePreset preset) {
    switch (preset) {
    case BubbleSizePreset::small: return 0.16;
    case BubbleSizePreset::medium: return 0.24;
    case BubbleSizePreset::large: return 0.34;
    }
    // Reached only by a value outside the enum, which then counts as medium.
    return 0.24;
}

std::optional<BubbleSizePreset> bubbleSizePresetMatching(double value) {
    for (BubbleSizePreset preset : kAllBubbleSizePresets) {
        // The presets lie at least 0.08 apart, so at most one can match: 0.243 is medium, 0.25 is
        // none. NaN fails the comparison and matches nothing.
        if (std::fabs(bubbleSize(preset) - value) < kMatchTolerance) return preset;
    }
    return std::nullopt;
}

std::string_view toText(BubbleSizePreset preset) {
    switch (preset) {
    case BubbleSizePreset::small: return "small";
    case BubbleSizePreset::medium: return "medium";
    case BubbleSizePreset::large: return "large";
    }
    return {};
}

std::optional<BubbleSizePreset> bubbleSizePresetFromText(std::string_view text) {
    for (BubbleSizePreset preset : kAllBubbleSizePresets) {
        if (toText(preset) == text) return preset;
    }
    return std::nullopt;
}

platform::Json toJson(BubbleSizePreset preset) { return std::string(toText(preset)); }

platform::Decoded<BubbleSizePreset> readBubbleSizePreset(const platform::Json& v, const std::string& path) {
    auto text = platform::readString(v, path);
    if (!text) return platform::unexpected(text.error());
    auto preset = bubbleSizePresetFromText(*text);
    // Text that names no preset, including one in other letter case, is reported as corrupted data
    // at this path.
    if (!preset) {
        return platform::unexpected(
            platform::dataCorrupted(path, "Cannot initialize BubbleSizePreset from invalid String value " + *text));
    }
    return *preset;
}

}  // namespace norvale
