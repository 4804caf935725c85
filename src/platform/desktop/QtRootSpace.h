#pragma once
// Qt's global widget coordinates on X11 are root-window coordinates (points are pixels). These
// convert between them and the model's y-up space through X11RootSpace, with the primary
// screen as Qt knows it at the moment of the call. GUI thread.

#include "platform/core/Geometry.h"
#include "platform/x11/X11RootSpace.h"

#include <QPointF>
#include <QRectF>

namespace norvale::platform {

// The root space of Qt's primary screen; the identity layout without one.
X11RootSpace qtRootSpace();

// A model rectangle as a Qt global rectangle, and back.
QRectF toQtGlobal(const Rect& model);
Rect fromQtGlobal(const QRectF& global);
QPointF toQtGlobal(Point model);
Point fromQtGlobal(QPointF global);

}  // namespace norvale::platform
