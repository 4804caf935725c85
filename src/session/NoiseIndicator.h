#pragma once
// What the microphone's noise analysis reports: nothing, noise being removed (of a named kind
// when the classifier knows it), too much noise, or a voice that is too quiet.

#include "platform/core/Json.h"
#include "session/NoiseGroup.h"

#include <optional>
#include <string>

namespace norvale {

struct NoiseIndicator {
    enum class Case { clean, removing, overwhelmed, tooQuiet };

    Case state = Case::clean;
    std::optional<NoiseGroup> group;   // only with `removing`; absent when the kind is unknown

    static NoiseIndicator clean() { return {Case::clean, std::nullopt}; }
    static NoiseIndicator removing(std::optional<NoiseGroup> group = std::nullopt) { return {Case::removing, group}; }
    static NoiseIndicator overwhelmed() { return {Case::overwhelmed, std::nullopt}; }
    static NoiseIndicator tooQuiet() { return {Case::tooQuiet, std::nullopt}; }

    // One key, the case name: {"clean":{}}, {"removing":{"_0":"traffic"}}, {"removing":{}}.
    platform::Json toJson() const;
    // Exactly one case key must be present (other keys are ignored), or reading fails with
    // "Invalid number of keys found, expected one.".
    static platform::Decoded<NoiseIndicator> fromJson(const platform::Json& json, const std::string& path = {});

    friend bool operator==(const NoiseIndicator& a, const NoiseIndicator& b) {
        return a.state == b.state && (a.state != Case::removing || a.group == b.group);
    }
};

}  // namespace norvale

template <>
struct std::hash<norvale::NoiseIndicator> {
    size_t operator()(const norvale::NoiseIndicator& i) const {
        size_t h = std::hash<int>()(static_cast<int>(i.state));
        if (i.state == norvale::NoiseIndicator::Case::removing && i.group) h = h * 31u + 1u + static_cast<size_t>(*i.group);
        return h;
    }
};
