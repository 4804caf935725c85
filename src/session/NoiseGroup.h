#pragma once
// The kinds of background noise the sound classifier can name, their user texts and the
// classifier labels that make up each kind.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale {

enum class NoiseGroup { traffic, siren, dog, typing, fan, wind, rain, voices, music, appliance, baby };

// Every group, in declaration order.
const std::array<NoiseGroup, 11>& allNoiseGroups();

// The stored text: "traffic", "siren", ...
std::string_view rawValue(NoiseGroup group);
std::optional<NoiseGroup> noiseGroupFromRawValue(std::string_view text);

// The text shown inside sentences ("Removing barking"): "traffic", "sirens", "fan or AC", ...
std::string label(NoiseGroup group);

// Group to classifier labels, each list in its fixed order; built once, never changed.
const std::map<NoiseGroup, std::vector<std::string>>& noiseGroupClassifierLabels();

}  // namespace norvale
