#pragma once
// The live bubble at one moment, normalised to the area it is laid out in: what the camera
// bubble reports and the bubble track logger records.

#include "platform/core/Geometry.h"
#include "platform/core/Json.h"
#include "session/BubbleFraming.h"

namespace norvale {

struct BubbleSnapshot {
    platform::Point center;   // normalised, y down from the top
    double size = 0;          // fraction of the area's shorter side
    bool visible = true;
    BubbleFraming framing;

    // The same bubble in an area of size `to`, the area `from` being scaled uniformly to fit
    // inside it and centred. Unchanged when either size is empty or both are equal.
    BubbleSnapshot converted(platform::Size from, platform::Size to) const;

    platform::Json toJson() const;
    // All four keys required.
    static platform::Decoded<BubbleSnapshot> fromJson(const platform::Json& v, const std::string& path = {});

    friend bool operator==(const BubbleSnapshot&, const BubbleSnapshot&) = default;
};

}  // namespace norvale
