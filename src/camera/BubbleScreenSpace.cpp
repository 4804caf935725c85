/*
 * Converts points and rectangles between Qt's global coordinates and the model's, and lists the
 * screens in model coordinates. Each conversion builds its root space anew through current(), so
 * nothing is cached and a changed primary screen counts from the next call.
 */
#include "camera/BubbleScreenSpace.h"

#include <QGuiApplication>
#include <QScreen>

namespace norvale::BubbleScreenSpace {

namespace {
platform::Rect rectOf(const QRectF& r) { return {r.x(), r.y(), r.width(), r.height()}; }
}  // namespace

platform::X11RootSpace current() {
    platform::X11RootSpace space;
    if (QScreen* primary = QGuiApplication::primaryScreen()) space.primaryFrame = rectOf(QRectF(primary->geometry()));
    return space;
}

// With a 1920 by 1080 primary screen at the origin, the Qt point (10, 20) becomes (10, 1060).
platform::Point toModel(QPointF global) { return current().toModel(platform::Point{global.x(), global.y()}); }

platform::Rect toModel(const QRectF& global) { return current().toModel(rectOf(global)); }

QPointF toQt(platform::Point model) {
    const platform::Point p = current().toRoot(model);
    return {p.x, p.y};
}

QRectF toQt(const platform::Rect& model) {
    const platform::Rect r = current().toRoot(model);
    return {r.minX(), r.minY(), r.width(), r.height()};
}

std::vector<Screen> screens() {
    std::vector<Screen> out;
    // One root space serves the whole list, so its frames agree with one another.
    const platform::X11RootSpace space = current();
    QScreen* primary = QGuiApplication::primaryScreen();
    auto add = [&](QScreen* s) {
        out.push_back({space.toModel(rectOf(QRectF(s->geometry()))), space.toModel(rectOf(QRectF(s->availableGeometry())))});
    };
    // Placed first and skipped in the loop: mainScreenVisibleFrame relies on front() being the
    // primary.
    if (primary) add(primary);
    for (QScreen* s : QGuiApplication::screens())
        if (s != primary) add(s);
    return out;
}

platform::Rect mainScreenVisibleFrame() {
    const std::vector<Screen> all = screens();
    return all.empty() ? platform::Rect{} : all.front().visibleFrame;
}

}  // namespace norvale::BubbleScreenSpace
