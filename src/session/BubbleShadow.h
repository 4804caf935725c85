#pragma once
// The camera bubble's drop shadow; its blur and offset are fractions of the bubble's side.

#include "platform/core/Json.h"

namespace norvale {

struct BubbleShadow {
    bool enabled = true;
    double opacity = 0.35;   // 0 to 1
    double blur = 0.06;      // fraction of the bubble's side
    double yOffset = 0.02;   // fraction of the bubble's side

    platform::Json toJson() const;
    // All four keys required; values are taken as stored.
    static platform::Decoded<BubbleShadow> fromJson(const platform::Json& v, const std::string& path = {});

    friend bool operator==(const BubbleShadow&, const BubbleShadow&) = default;
};

size_t hashValue(const BubbleShadow& shadow);

}  // namespace norvale

template <>
struct std::hash<norvale::BubbleShadow> {
    size_t operator()(const norvale::BubbleShadow& s) const { return norvale::hashValue(s); }
};
