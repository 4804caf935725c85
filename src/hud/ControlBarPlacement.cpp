/*
 * Computes the bar's display, anchor and sidestep from the rectangles passed in, and keeps no
 * state between calls. areaAnchor picks a home and says whether it lies inside the area;
 * avoidingBubble takes a start point with that flag and the last nudge, and returns the nudge to
 * pass in next time. Both use clampedAnchor to hold the bar within the visible frame.
 */
#include "hud/ControlBarPlacement.h"

#include <algorithm>
#include <cmath>

namespace norvale::ControlBarPlacement {

using platform::Point;
using platform::Rect;
using platform::Size;

namespace {

constexpr double kAreaGap = 12;          // between the area and the bar outside it
constexpr double kInsideLift = 24;       // the bar's bottom above the area's when inside
constexpr double kBubbleAlignReach = 80; // how far the bar's bottom snaps to the bubble's
constexpr double kBubbleMargin = 12;     // kept clear round the bubble

// Wholly inside, edges included.
bool liesWithin(const Rect& inner, const Rect& outer) {
    return inner.minX() >= outer.minX() && inner.maxX() <= outer.maxX() && inner.minY() >= outer.minY() &&
           inner.maxY() <= outer.maxY();
}

// Overlap with a positive area; touching edges do not count.
bool overlaps(const Rect& a, const Rect& b) {
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

}  // namespace

// For recording 1 and displays {1, 2}, preferring a secondary gives 2; with {1} alone the search
// finds nothing and the recorded display 1 is used.
std::optional<uint32_t> display(uint32_t recording, const std::vector<uint32_t>& displays, bool prefersSecondary) {
    if (prefersSecondary) {
        auto other = std::find_if(displays.begin(), displays.end(), [&](uint32_t d) { return d != recording; });
        if (other != displays.end()) return *other;
    }
    if (std::find(displays.begin(), displays.end(), recording) != displays.end()) return recording;
    if (displays.empty()) return std::nullopt;
    return displays.front();
}

Rect barRect(Point anchor, Size size) { return {anchor.x - size.width / 2, anchor.y, size.width, size.height}; }

Point clampedAnchor(Point anchor, Size size, const Rect& frame) {
    Point p = anchor;
    // A bar wider than the frame would make the lower limit exceed the upper one, so it is centred
    // instead.
    if (size.width >= frame.width())
        p.x = frame.midX();
    else
        p.x = std::min(std::max(p.x, frame.minX() + size.width / 2), frame.maxX() - size.width / 2);
    if (size.height >= frame.height())
        p.y = frame.minY();
    else
        p.y = std::min(std::max(p.y, frame.minY()), frame.maxY() - size.height);
    return p;
}

AreaAnchor areaAnchor(const Rect& area, Size size, const Rect& visible) {
    AreaAnchor result;
    // An area bottom at 100 and a bar 44 high give 100 - 12 - 44 = 44, which fits above a visible
    // bottom of 0; an area bottom at 40 gives -16, so the place above is tried.
    const double below = area.minY() - kAreaGap - size.height;
    const double above = area.maxY() + kAreaGap;
    if (below >= visible.minY()) {
        result = {{area.midX(), below}, false};
    } else if (above + size.height <= visible.maxY()) {
        result = {{area.midX(), above}, false};
    } else {
        // The higher of the two bottoms counts, so an area reaching below the visible frame still
        // gets the lift measured from the visible edge.
        result = {{area.midX(), std::max(area.minY(), visible.minY()) + kInsideLift}, true};
    }
    result.anchor = clampedAnchor(result.anchor, size, visible);
    return result;
}

Avoidance avoidingBubble(Point start, bool inside, const std::optional<Rect>& bubble, std::optional<Nudge> previous,
                         Size size, const Rect& visible) {
    Point p = start;
    // Inside an area the bar lines up with a nearby bubble: from y 24, a bubble bottom at 60 is 36
    // away, so the bar moves to 60.
    if (inside && bubble && std::fabs(bubble->minY() - p.y) <= kBubbleAlignReach && bubble->minY() >= visible.minY())
        p.y = bubble->minY();
    p = clampedAnchor(p, size, visible);
    if (!bubble) return {p, std::nullopt};

    const Rect zone = bubble->insetBy(-kBubbleMargin, -kBubbleMargin);
    const Rect bar = barRect(p, size);
    if (!overlaps(bar, zone)) return {p, std::nullopt};

    std::vector<Nudge> order;
    // Sideways moves come before vertical ones, each pair starting with the side the bar already
    // leans to.
    if (bar.midX() > bubble->midX())
        order = {Nudge::right, Nudge::left};
    else
        order = {Nudge::left, Nudge::right};
    if (bubble->midY() > bar.midY())
        order.insert(order.end(), {Nudge::down, Nudge::up});
    else
        order.insert(order.end(), {Nudge::up, Nudge::down});
    if (previous) {
        // The last side goes first, so the bar does not hop between sides while the bubble moves
        // and that side still fits.
        std::erase(order, *previous);
        order.insert(order.begin(), *previous);
    }

    for (Nudge side : order) {
        // Each candidate starts from p and changes one coordinate, placing the bar's edge on the
        // zone's edge, which does not count as overlap.
        Point candidate = p;
        switch (side) {
        case Nudge::left: candidate.x = zone.minX() - size.width / 2; break;
        case Nudge::right: candidate.x = zone.maxX() + size.width / 2; break;
        case Nudge::up: candidate.y = zone.maxY(); break;
        case Nudge::down: candidate.y = zone.minY() - size.height; break;
        }
        if (liesWithin(barRect(candidate, size), visible)) return {candidate, side};
    }
    // No side fits, so the bar stays where it is, overlapping the zone, and the nudge is
    // forgotten.
    return {p, std::nullopt};
}

bool isNearlyEqual(const Rect& a, const Rect& b) {
    return std::fabs(a.minX() - b.minX()) < 1 && std::fabs(a.minY() - b.minY()) < 1 && std::fabs(a.width() - b.width()) < 1 &&
           std::fabs(a.height() - b.height()) < 1;
}

}  // namespace norvale::ControlBarPlacement
