#pragma once
// Where the bubble is, how large, how opaque and how the camera is framed at one time of the
// source timeline; what the compositor draws.

#include "platform/core/Geometry.h"
#include "session/BubbleFraming.h"

namespace norvale {

struct BubbleState {
    platform::Point center;
    double size = 0;
    double opacity = 1;   // 0 to 1
    BubbleFraming framing;
    friend bool operator==(const BubbleState&, const BubbleState&) = default;
};

}  // namespace norvale
