#pragma once
// The one place where y flips. Models keep global rectangles with the origin at the bottom-left
// corner of the main (primary) display and y growing upwards; X11 root coordinates have the
// origin at the top-left corner of the root window and y growing downwards. The primary monitor
// need not sit at the root's top-left corner, so the conversion needs its root position too.

#include "platform/core/Geometry.h"

namespace norvale::platform {

struct X11RootSpace {
    // The primary monitor's frame in root coordinates (pixels; X11 points are pixels).
    Rect primaryFrame;

    Rect toModel(const Rect& root) const;
    Rect toRoot(const Rect& model) const;
    Point toModel(Point root) const;
    Point toRoot(Point model) const;

    friend bool operator==(const X11RootSpace&, const X11RootSpace&) = default;
};

}  // namespace norvale::platform
