/*
 * Wraps the primary screen's geometry in an X11RootSpace and passes rectangles and points through
 * its toRoot and toModel. The screen is read afresh for each conversion, so nothing cached goes
 * stale, but a converted value kept across a change of that geometry no longer matches.
 */
#include "platform/desktop/QtRootSpace.h"

#include <QGuiApplication>
#include <QScreen>

namespace norvale::platform {

X11RootSpace qtRootSpace() {
    const QScreen* primary = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
    if (!primary) return X11RootSpace{Rect(0, 0, 0, 0)};
    const QRect g = primary->geometry();
    return X11RootSpace{Rect(g.x(), g.y(), g.width(), g.height())};
}

QRectF toQtGlobal(const Rect& model) {
    const Rect root = qtRootSpace().toRoot(model);
    return QRectF(root.minX(), root.minY(), root.width(), root.height());
}

Rect fromQtGlobal(const QRectF& global) {
    return qtRootSpace().toModel(Rect(global.x(), global.y(), global.width(), global.height()));
}

QPointF toQtGlobal(Point model) {
    const Point root = qtRootSpace().toRoot(model);
    return QPointF(root.x, root.y);
}

Point fromQtGlobal(QPointF global) { return qtRootSpace().toModel(Point{global.x(), global.y()}); }

}  // namespace norvale::platform
