#pragma once
// The three bubble sizes that the control bar's and the settings' menus offer.

#include "platform/core/Json.h"

#include <array>
#include <optional>
#include <string_view>

namespace norvale {

enum class BubbleSizePreset { small, medium, large };

inline constexpr std::array<BubbleSizePreset, 3> kAllBubbleSizePresets = {
    BubbleSizePreset::small, BubbleSizePreset::medium, BubbleSizePreset::large};

// The bubble size it stands for: 0.16, 0.24 or 0.34.
double bubbleSize(BubbleSizePreset preset);
// The first preset whose size is closer than half a percent to `size`; none when no preset is.
std::optional<BubbleSizePreset> bubbleSizePresetMatching(double size);

std::string_view toText(BubbleSizePreset preset);
std::optional<BubbleSizePreset> bubbleSizePresetFromText(std::string_view text);
platform::Json toJson(BubbleSizePreset preset);
platform::Decoded<BubbleSizePreset> readBubbleSizePreset(const platform::Json& v, const std::string& path);

}  // namespace norvale
