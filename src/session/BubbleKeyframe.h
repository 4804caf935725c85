#pragma once
// One recorded change of the bubble: its state from `t` (seconds of recording time) on.

#include "platform/core/Geometry.h"
#include "platform/core/Json.h"
#include "session/BubbleFraming.h"

namespace norvale {

struct BubbleKeyframe {
    double t = 0;
    platform::Point center;
    double size = 0;
    bool visible = true;
    BubbleFraming framing;

    platform::Json toJson() const;
    // `t`, `center`, `size` and `visible` required; a missing `framing` is the default one.
    static platform::Decoded<BubbleKeyframe> fromJson(const platform::Json& v, const std::string& path = {});

    friend bool operator==(const BubbleKeyframe&, const BubbleKeyframe&) = default;
};

}  // namespace norvale
