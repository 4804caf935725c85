#pragma once
// The camera bubble's look and starting place: size, corner rounding, shadow, mirroring,
// centre, visibility and framing. Stored the same way in the settings, in "session.json" and
// at the head of "bubble.jsonl". Sizes are fractions of the shorter side of the area the
// bubble is laid out in; the centre is normalised to that area with y down from the top.

#include "platform/core/Geometry.h"
#include "platform/core/Json.h"
#include "session/BubbleFraming.h"
#include "session/BubbleShadow.h"

namespace norvale {

struct BubbleStyle {
    static constexpr double kMinSize = 0.12;
    static constexpr double kMaxSize = 0.45;
    static constexpr double kDefaultSize = 0.24;

    double size = kDefaultSize;
    double cornerRadius = 0.22;           // fraction of the side: 0 square, 0.5 the corners meet
    BubbleShadow shadow;
    bool mirror = true;
    platform::Point center{0.09, 0.84};   // bottom-left corner of the area
    bool visible = true;
    BubbleFraming framing;

    // Stored sizes are kept as written; this is applied wherever a size becomes a side.
    // Not finite gives the default size, else clamped to [kMinSize, kMaxSize].
    static double clampedSize(double size);

    platform::Json toJson() const;
    // `framing` may be absent (the default framing); every other key is required.
    static platform::Decoded<BubbleStyle> fromJson(const platform::Json& v, const std::string& path = {});

    friend bool operator==(const BubbleStyle&, const BubbleStyle&) = default;
};

size_t hashValue(const BubbleStyle& style);

}  // namespace norvale

template <>
struct std::hash<norvale::BubbleStyle> {
    size_t operator()(const norvale::BubbleStyle& s) const { return norvale::hashValue(s); }
};
