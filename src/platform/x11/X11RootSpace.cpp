#include "platform/x11/X11RootSpace.h"

namespace norvale::platform {

// With the primary monitor at (px, py) of height H in root coordinates, a root y maps to
// model y = (py + H) - y; a rectangle's model origin comes from its largest root y.

Rect X11RootSpace::toModel(const Rect& root) const {
    if (root.isNull()) return root;
    const Rect r = root.standardized();
    const double bottom = primaryFrame.minY() + primaryFrame.height();
    return {r.minX() - primaryFrame.minX(), bottom - r.maxY(), r.width(), r.height()};
}

Rect X11RootSpace::toRoot(const Rect& model) const {
    if (model.isNull()) return model;
    const Rect r = model.standardized();
    const double bottom = primaryFrame.minY() + primaryFrame.height();
    return {r.minX() + primaryFrame.minX(), bottom - r.maxY(), r.width(), r.height()};
}

Point X11RootSpace::toModel(Point root) const {
    return {root.x - primaryFrame.minX(), primaryFrame.minY() + primaryFrame.height() - root.y};
}

Point X11RootSpace::toRoot(Point model) const {
    return {model.x + primaryFrame.minX(), primaryFrame.minY() + primaryFrame.height() - model.y};
}

}  // namespace norvale::platform
