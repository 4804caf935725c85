/*
 * Turns pointer positions into a region rectangle, with y growing upward, that stays inside a
 * display's bounds. drag() is the stateful part: it reads the current interaction, applies
 * snapping and stores the outcome in rect, and it does nothing until an interaction is set. The
 * geometry lies in helpers that work only from their arguments. Every rectangle drag() stores has
 * passed through roundedAndClamped(). Apart from that, hit() tells which part of a rectangle a
 * point touches, and accessoryOrigin() places a panel near one.
 */
#include "picker/RegionEditor.h"

#include <algorithm>
#include <cmath>

namespace norvale {

using platform::Point;
using platform::Rect;
using platform::Size;

namespace {

double clampTo(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

// Shrinks before it shifts: with the size no larger than the bounds, the upper limit for the
// origin cannot fall below the lower one. In bounds 0 to 100, a span from 90 to 120 keeps its
// length of 30 and moves to 70.
Rect RegionEditor::clamp(const Rect& rect, const Rect& bounds) {
    const double width = std::min(rect.width(), bounds.width());
    const double height = std::min(rect.height(), bounds.height());
    const double x = std::min(std::max(rect.minX(), bounds.minX()), bounds.maxX() - width);
    const double y = std::min(std::max(rect.minY(), bounds.minY()), bounds.maxY() - height);
    return {x, y, width, height};
}

// Rounds the edges and not the size, so both sides land on whole points: 0.4 to 10.6 becomes 0 to
// 11. Clamping comes last, so fractional bounds can bring fractions back.
Rect RegionEditor::roundedAndClamped(const Rect& rect, const Rect& bounds) {
    const double minX = std::round(rect.minX());
    const double minY = std::round(rect.minY());
    const double maxX = std::round(rect.maxX());
    const double maxY = std::round(rect.maxY());
    return clamp({minX, minY, maxX - minX, maxY - minY}, bounds);
}

Rect RegionEditor::fit(const Rect& rect, std::optional<double> ratio, const Rect& bounds) {
    if (!ratio) return rect;
    const double r = *ratio;
    const double w = rect.width();
    const double h = rect.height();
    // One point of slack, because rounded edges seldom give an exact ratio: 100 by 56 at 16:9 is
    // off by about 0.44 and stays as it is.
    if (std::fabs(w - h * r) <= 1) return rect;
    // Keeps the area: 400 by 100 at ratio 1 gives the square root of 40000, so 200 by 200 about
    // the same centre. The two minimum terms hold both width and height to kMinimumSide, but the
    // bounds are applied last and win.
    const double width =
        std::min({r * bounds.height(), bounds.width(), std::max({std::sqrt(w * h * r), kMinimumSide * r, kMinimumSide})});
    const double height = width / r;
    const Point c = rect.center();
    return roundedAndClamped({c.x - width / 2, c.y - height / 2, width, height}, bounds);
}

// The first handle in reach wins, not the nearest, so corners take precedence where reaches
// overlap on a small rectangle. An empty Hit means the inside, and nullopt a miss.
std::optional<RegionEditor::Hit> RegionEditor::hit(Point p, const Rect& r) {
    static constexpr RegionHandle kOrder[] = {RegionHandle::topLeft, RegionHandle::topRight, RegionHandle::bottomRight,
                                              RegionHandle::bottomLeft, RegionHandle::top, RegionHandle::right,
                                              RegionHandle::bottom, RegionHandle::left};
    for (RegionHandle handle : kOrder) {
        if (distance(handlePoint(handle, r), p) <= kHandleReach) return Hit{handle};
    }
    if (p.y >= r.minY() && p.y <= r.maxY()) {
        if (std::fabs(p.x - r.minX()) <= kEdgeReach) return Hit{RegionHandle::left};
        if (std::fabs(p.x - r.maxX()) <= kEdgeReach) return Hit{RegionHandle::right};
    }
    if (p.x >= r.minX() && p.x <= r.maxX()) {
        if (std::fabs(p.y - r.minY()) <= kEdgeReach) return Hit{RegionHandle::bottom};
        if (std::fabs(p.y - r.maxY()) <= kEdgeReach) return Hit{RegionHandle::top};
    }
    if (r.contains(p)) return Hit{};
    return std::nullopt;
}

RegionEditor::SnapLines RegionEditor::snapTargets(const std::vector<Rect>& rects) {
    SnapLines lines;
    for (const Rect& r : rects) {
        lines.x.push_back(r.minX());
        lines.x.push_back(r.maxX());
        lines.y.push_back(r.minY());
        lines.y.push_back(r.maxY());
    }
    return lines;
}

// On a tie the earlier line wins. An empty list, or a nearest line beyond kSnapDistance, leaves
// the value unchanged.
double RegionEditor::snap(double value, const std::vector<double>& lines) {
    std::optional<double> best;
    for (double line : lines) {
        if (!best || std::fabs(line - value) < std::fabs(*best - value)) best = line;
    }
    if (best && std::fabs(*best - value) <= kSnapDistance) return *best;
    return value;
}

double RegionEditor::snapDelta(double minEdge, double maxEdge, const std::vector<double>& lines) {
    std::optional<double> best;
    for (double edge : {minEdge, maxEdge}) {
        const double delta = snap(edge, lines) - edge;
        // Zero means no line in reach or an edge already on one; the other edge may still pull.
        if (delta == 0) continue;
        if (!best || std::fabs(delta) < std::fabs(*best)) best = delta;
    }
    return best.value_or(0);
}

Point RegionEditor::snapOffset(const Rect& rect, const SnapLines& lines) {
    return {snapDelta(rect.minX(), rect.maxX(), lines.x), snapDelta(rect.minY(), rect.maxY(), lines.y)};
}

Rect RegionEditor::drawnRect(Point a, Point pointer, std::optional<double> ratio, const Rect& b) {
    const Point p{clampTo(pointer.x, b.minX(), b.maxX()), clampTo(pointer.y, b.minY(), b.maxY())};
    const double roomX = a.x <= p.x ? b.maxX() - a.x : a.x - b.minX();
    const double roomY = a.y <= p.y ? b.maxY() - a.y : a.y - b.minY();
    const double dx = std::fabs(p.x - a.x);
    const double dy = std::fabs(p.y - a.y);
    double width = 0;
    double height = 0;
    if (!ratio) {
        // The minimum beats the room, so an anchor close to the bounds can give a rectangle that
        // sticks out. The final clamp shifts it inward, and the anchored corner moves too.
        width = std::max(std::min(roomX, dx), std::min(b.width(), kMinimumSide));
        height = std::max(std::min(roomY, dy), std::min(b.height(), kMinimumSide));
    } else {
        const double r = *ratio;
        // The axis that asks for more width leads: at 16:9, a travel of 160 by 45 compares 160
        // with 80 and gives 160 by 90, room permitting.
        width = std::max(std::min({roomY * r, roomX, std::max(dx, dy * r)}),
                         std::min({b.height() * r, b.width(), std::max(kMinimumSide, kMinimumSide * r)}));
        height = width / r;
    }
    const double x = a.x <= p.x ? a.x : a.x - width;
    const double y = a.y <= p.y ? a.y : a.y - height;
    return roundedAndClamped({x, y, width, height}, b);
}

Rect RegionEditor::resized(const Rect& o, RegionHandle handle, Point pointer, std::optional<double> ratio,
                           const Rect& b) {
    // A corner resize is a fresh drawing anchored at the opposite corner, so it can flip over that
    // corner as well.
    if (isCorner(handle)) {
        const bool leftSide = handle == RegionHandle::topLeft || handle == RegionHandle::bottomLeft;
        const bool bottomSide = handle == RegionHandle::bottomLeft || handle == RegionHandle::bottomRight;
        const Point opposite{leftSide ? o.maxX() : o.minX(), bottomSide ? o.maxY() : o.minY()};
        return drawnRect(opposite, pointer, ratio, b);
    }
    const bool horizontal = handle == RegionHandle::left || handle == RegionHandle::right;
    double fixed = 0;
    // The edge opposite the handle stays put. Dragging past it flips the rectangle: with the left
    // handle, a fixed edge at 200 and the pointer at 260, the span becomes 200 to 260.
    switch (handle) {
    case RegionHandle::right: fixed = o.minX(); break;
    case RegionHandle::left: fixed = o.maxX(); break;
    case RegionHandle::top: fixed = o.minY(); break;
    default: fixed = o.maxY(); break;
    }
    const double boundsMin = horizontal ? b.minX() : b.minY();
    const double boundsMax = horizontal ? b.maxX() : b.maxY();
    const double boundsSize = horizontal ? b.width() : b.height();
    const double f = clampTo(horizontal ? pointer.x : pointer.y, boundsMin, boundsMax);
    const bool growsUp = fixed <= f;
    const double room = growsUp ? boundsMax - fixed : fixed - boundsMin;
    const double extent = std::fabs(f - fixed);

    Rect result = o.standardized();
    double size = 0;
    if (!ratio) {
        size = std::max(std::min(room, extent), std::min(boundsSize, kMinimumSide));
        if (horizontal) {
            result.size.width = size;
        } else {
            result.size.height = size;
        }
    } else if (horizontal) {
        const double r = *ratio;
        const double minimum = std::min({std::max(kMinimumSide * r, kMinimumSide), b.height() * r, b.width()});
        // The cap b.height() * r keeps the height derived from this width inside the bounds. The
        // height then spreads evenly about the original middle until the final clamp shifts it.
        size = std::max(std::min({b.height() * r, room, extent}), minimum);
        result.size = {size, size / r};
        result.origin.y = o.midY() - result.size.height / 2;
    } else {
        const double r = *ratio;
        const double minimum = std::min({std::max(kMinimumSide / r, kMinimumSide), b.width() / r, b.height()});
        size = std::max(std::min({b.width() / r, room, extent}), minimum);
        result.size = {size * r, size};
        result.origin.x = o.midX() - result.size.width / 2;
    }
    const double position = growsUp ? fixed : fixed - size;
    if (horizontal) {
        result.origin.x = position;
    } else {
        result.origin.y = position;
    }
    return roundedAndClamped(result, b);
}

void RegionEditor::drag(Point point, std::optional<double> ratio, const std::optional<SnapLines>& lines) {
    if (!interaction) return;
    if (const auto* pending = std::get_if<Pending>(&*interaction)) {
        // Below the threshold nothing is written, so a press that barely moves leaves rect,
        // displayID and bounds as they were.
        if (distance(pending->anchor, point) < kDragThreshold) return;
        displayID = pending->displayID;
        bounds = pending->bounds;
        // Comes after the copies above, since this assignment destroys the Pending that the
        // pointer refers to. The same event then goes on to draw the first rectangle.
        interaction = Drawing{pending->anchor};
    }
    if (const auto* drawing = std::get_if<Drawing>(&*interaction)) {
        Point p = point;
        if (lines) p = {snap(p.x, lines->x), snap(p.y, lines->y)};
        rect = drawnRect(drawing->anchor, p, ratio, bounds);
    } else if (const auto* moving = std::get_if<Moving>(&*interaction)) {
        // Offsets the original by the whole travel since the start, so rounding and snapping do
        // not add up from event to event.
        Rect moved = roundedAndClamped(
            moving->original.offsetBy(point.x - moving->start.x, point.y - moving->start.y), bounds);
        if (lines) {
            const Point offset = snapOffset(moved, *lines);
            // Snapping can pull the rectangle over the bounds, hence the second clamp.
            moved = roundedAndClamped(moved.offsetBy(offset.x, offset.y), bounds);
        }
        rect = moved;
    } else if (const auto* resizing = std::get_if<Resizing>(&*interaction)) {
        Point p = point;
        // Only the axes the handle moves are snapped.
        if (lines && movesX(resizing->handle)) p.x = snap(p.x, lines->x);
        if (lines && movesY(resizing->handle)) p.y = snap(p.y, lines->y);
        rect = resized(resizing->original, resizing->handle, p, ratio, bounds);
    }
}

Point RegionEditor::accessoryOrigin(const Rect& r, Size size, const Rect& v, const std::optional<Rect>& avoiding,
                                    double gap) {
    const double x = std::min(std::max(r.midX() - size.width / 2, v.minX() + gap), v.maxX() - gap - size.width);
    // In order of preference: below, above, inside at the bottom, inside at the top. With a region
    // from 20 to 300, a height of 40, a gap of 10 and v from 0 to 1000, below gives -30 and is
    // dropped, so above wins at 310.
    const double candidates[] = {r.minY() - gap - size.height, r.maxY() + gap, std::max(r.minY() + gap, v.minY()),
                                 r.maxY() - gap - size.height};
    std::vector<double> kept;
    for (double y : candidates) {
        if (v.minY() <= y && y + size.height <= v.maxY()) kept.push_back(y);
    }
    // Used when no candidate fits v vertically.
    double y = candidates[2];
    if (!kept.empty()) {
        y = kept.front();
        if (avoiding) {
            const Rect grown = avoiding->insetBy(-gap, -gap);
            // If every kept place touches the grown rectangle, the first one stands despite the
            // overlap.
            for (double candidate : kept) {
                if (!Rect(x, candidate, size.width, size.height).intersects(grown)) {
                    y = candidate;
                    break;
                }
            }
        }
    }
    return {std::round(x), std::round(y)};
}

}  // namespace norvale
