#pragma once
// Where the bubble is, how large and how the camera is framed, without visibility: the value an
// editor keyframe holds.

#include "platform/core/Geometry.h"
#include "session/BubbleFraming.h"

namespace norvale {

struct BubblePlacement {
    platform::Point center;   // normalised, y down from the top
    double size = 0;          // fraction of the content's shorter side
    BubbleFraming framing;

    // `fraction` of the way to `target`: the size changes geometrically and the centre keeps
    // pace with it; the framing moves by the plain fraction.
    BubblePlacement interpolated(const BubblePlacement& target, double fraction) const;
    // Size rule applied, non-finite centre components 0.5, the whole bubble kept inside content
    // of that size (only the ratio matters). The framing is kept.
    BubblePlacement clamped(platform::Size aspect) const;

    friend bool operator==(const BubblePlacement&, const BubblePlacement&) = default;
};

size_t hashValue(const BubblePlacement& placement);

}  // namespace norvale

template <>
struct std::hash<norvale::BubblePlacement> {
    size_t operator()(const norvale::BubblePlacement& p) const { return norvale::hashValue(p); }
};
