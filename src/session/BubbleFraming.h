#pragma once
// Which part of the camera picture fills the bubble: a square crop given by a zoom (1 to 3)
// and a centre normalised to the camera picture. Stored framings are kept as written; users
// of a framing clamp it to the picture they draw from.

#include "platform/core/Geometry.h"
#include "platform/core/Json.h"

namespace norvale {

struct BubbleFraming {
    static constexpr double kMinZoom = 1;
    static constexpr double kMaxZoom = 3;

    double zoom = 1;                      // 1 shows the largest square of the picture
    platform::Point center{0.5, 0.5};     // centre of the crop, 0 to 1 on each axis

    // The framing made valid for a picture of that size (only the ratio matters): zoom within
    // its limits and the whole crop inside the picture. Without a usable size the centre
    // becomes the middle of the picture.
    BubbleFraming clamped(platform::Size pictureSize) const;
    // The framing `fraction` of the way to `target`: the zoom changes geometrically and the
    // centre moves in step with the crop's side. `fraction` is not clamped.
    BubbleFraming interpolated(const BubbleFraming& target, double fraction) const;
    // Close enough to the default framing that resetting it would change nothing visible.
    bool isNearDefault() const;

    platform::Json toJson() const;
    // Both keys required; values are taken as stored.
    static platform::Decoded<BubbleFraming> fromJson(const platform::Json& v, const std::string& path = {});

    friend bool operator==(const BubbleFraming&, const BubbleFraming&) = default;
};

size_t hashValue(const BubbleFraming& framing);

}  // namespace norvale

template <>
struct std::hash<norvale::BubbleFraming> {
    size_t operator()(const norvale::BubbleFraming& f) const { return norvale::hashValue(f); }
};
