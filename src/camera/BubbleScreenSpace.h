#pragma once
// Converts between Qt's global coordinates (the X11 root's: origin top-left, y down) and the
// model's screen coordinates (origin bottom-left of the primary monitor, y up) through the root
// space of the primary screen as Qt knows it now, and reads the screens' frames. GUI thread.

#include "platform/core/Geometry.h"
#include "platform/x11/X11RootSpace.h"

#include <QPointF>
#include <QRectF>

#include <vector>

namespace norvale::BubbleScreenSpace {

platform::X11RootSpace current();
platform::Point toModel(QPointF global);
platform::Rect toModel(const QRectF& global);
QPointF toQt(platform::Point model);
QRectF toQt(const platform::Rect& model);

struct Screen {
    platform::Rect frame;          // model coordinates
    platform::Rect visibleFrame;   // without docks and panels
};
// The screens, the primary first.
std::vector<Screen> screens();
// The visible frame of the primary screen, else of the first screen, else the zero rectangle.
platform::Rect mainScreenVisibleFrame();

}  // namespace norvale::BubbleScreenSpace
