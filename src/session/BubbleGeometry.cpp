/*
 * Works out where the bubble may sit and what surrounds it: centre limits, snapping to edges and
 * corners, the rounded outline, corner grabbing, and the frames of its panels and framing bar. The
 * functions keep no state, and y grows upwards, so "top" means the larger y. Some build on others:
 * `nearestSnapTarget` measures against `snapTargets`, `cornerInset` probes the path from
 * `outline`, and `framingPanelOrigin` starts from the size given by `panelFrame`. Corner radius
 * and shadow values are fractions of the bubble's side, while the gaps and reaches named in points
 * are absolute.
 */
#include "session/BubbleGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace norvale::BubbleGeometry {

using platform::Point;
using platform::Rect;

namespace {

// Points per corner of the outline; enough that the polygon is within a thousandth of the
// superellipse for bubbles of any on-screen size.
constexpr int kCornerSegments = 64;
constexpr int kInsetSteps = 16;
// Shared by `snapTargets` and `edgeSnap`, so a bubble resting on an anchor lies within the edge
// threshold, with `kEdgeSnapPoints` to spare.
constexpr double kSnapMarginFraction = 0.04;
constexpr double kEdgeSnapPoints = 8;
constexpr double kCornerReachPoints = 16;
constexpr double kCornerReachFraction = 0.3;
constexpr double kFramingBarGap = 12;
constexpr double kFramingMarginFraction = 0.4;

double shorterSide(const Rect& r) { return std::max(0.0, std::min(r.width(), r.height())); }

double clampAxis(double value, double lo, double hi) {
    // The bounds cross when the bubble is larger than the area; it is then centred on that axis.
    if (lo > hi) return (lo + hi) / 2;
    if (value <= lo) value = lo;
    if (value > hi) value = hi;
    return value;
}

double shadowMargin(double w, const BubbleShadow& shadow) {
    if (!shadow.enabled) return 4;
    // The total for both sides, hence the doubling. For w = 200, blur 0.0625 and offset 0.0625 it
    // is 2 * (200 * 0.25 + 2) = 104. Taking the offset's absolute value on every side keeps the
    // panel centred on the bubble.
    return 2 * (std::ceil(w * (3 * std::max(shadow.blur, 0.0) + std::fabs(shadow.yOffset))) + 2);
}

}  // namespace

bool isCorner(Anchor a) {
    return a == Anchor::topLeft || a == Anchor::topRight || a == Anchor::bottomLeft || a == Anchor::bottomRight;
}

Point clampCenter(Point p, double side, const Rect& rect) {
    const double half = side / 2;
    return {clampAxis(p.x, rect.minX() + half, rect.maxX() - half), clampAxis(p.y, rect.minY() + half, rect.maxY() - half)};
}

std::array<SnapTarget, 8> snapTargets(double side, const Rect& rect) {
    // Measured to the bubble's centre: with side 200 in a 1440 x 900 area it is 100 + 36 = 136,
    // which leaves a gap of 36 between bubble and edge.
    const double inset = side / 2 + kSnapMarginFraction * shorterSide(rect);
    std::array<SnapTarget, 8> targets;
    for (size_t i = 0; i < kAllAnchors.size(); ++i) {
        const Anchor a = kAllAnchors[i];
        double x = rect.midX();
        if (a == Anchor::topLeft || a == Anchor::left || a == Anchor::bottomLeft) x = rect.minX() + inset;
        if (a == Anchor::topRight || a == Anchor::right || a == Anchor::bottomRight) x = rect.maxX() - inset;
        double y = rect.midY();
        if (a == Anchor::topLeft || a == Anchor::top || a == Anchor::topRight) y = rect.maxY() - inset;
        if (a == Anchor::bottomLeft || a == Anchor::bottom || a == Anchor::bottomRight) y = rect.minY() + inset;
        targets[i] = {a, {x, y}};
    }
    return targets;
}

std::optional<SnapTarget> nearestSnapTarget(Point p, double side, const Rect& rect, double distance) {
    const auto targets = snapTargets(side, rect);
    bool anyCorner = false;
    std::array<double, 8> distances{};
    for (size_t i = 0; i < targets.size(); ++i) {
        distances[i] = std::hypot(targets[i].center.x - p.x, targets[i].center.y - p.y);
        // The first pass only learns whether a corner is within reach, because the second must
        // then ignore the edge anchors. With a distance of 50, a corner 40 away beats an edge
        // anchor 10 away.
        if (distances[i] <= distance && isCorner(targets[i].anchor)) anyCorner = true;
    }
    std::optional<SnapTarget> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < targets.size(); ++i) {
        // Written as a negated comparison so that a NaN distance is skipped too.
        if (!(distances[i] <= distance) || (anyCorner && !isCorner(targets[i].anchor))) continue;
        if (!best || distances[i] < bestDistance) {
            best = targets[i];
            bestDistance = distances[i];
        }
    }
    return best;
}

std::pair<int, int> edgeSnap(const Rect& bubble, const Rect& screen) {
    const double threshold = kEdgeSnapPoints + kSnapMarginFraction * shorterSide(screen);
    auto axis = [threshold](double lowerGap, double upperGap) {
        // The result is -1 for the lower edge, 1 for the upper and 0 for neither; equal gaps
        // choose the lower. On a screen with a shorter side of 900 the threshold is 8 + 36 = 44. A
        // bubble past the edge has a negative gap and still snaps.
        if (std::min(lowerGap, upperGap) > threshold) return 0;
        return lowerGap <= upperGap ? -1 : 1;
    };
    return {axis(bubble.minX() - screen.minX(), screen.maxX() - bubble.maxX()),
            axis(bubble.minY() - screen.minY(), screen.maxY() - bubble.maxY())};
}

QPainterPath outline(double side, double cornerRadius) {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    if (!(side > 0)) return path;
    // The radius is a fraction of the side. At the limit of 0.5 the corners meet and no straight
    // edge remains; a value that is not finite gives a plain square.
    const double r = std::clamp(std::isfinite(cornerRadius) ? cornerRadius : 0.0, 0.0, 0.5) * side;
    if (r <= 0) {
        path.addRect(0, 0, side, side);
        return path;
    }
    // Corner centres and the quadrant each corner sweeps, counter-clockwise from the right edge.
    struct Corner { double cx, cy; double startAngle; };
    const Corner corners[] = {
        {side - r, side - r, 0},            // top right (y up)
        {r, side - r, M_PI / 2},            // top left
        {r, r, M_PI},                       // bottom left
        {side - r, r, 3 * M_PI / 2},        // bottom right
    };
    bool first = true;
    for (const Corner& c : corners) {
        // Both end angles are included, so the line from one corner's last point to the next
        // corner's first point forms the straight edge.
        for (int i = 0; i <= kCornerSegments; ++i) {
            const double angle = c.startAngle + (M_PI / 2) * i / kCornerSegments;
            // The square root bulges the corner beyond a circle: at 45 degrees each axis reaches
            // 0.841 r instead of 0.707 r. `copysign` restores the quadrant's sign, which `fabs`
            // removes.
            const double cs = std::cos(angle);
            const double sn = std::sin(angle);
            // |x|^4 + |y|^4 = 1 parametrised by the angle.
            const double x = c.cx + r * std::copysign(std::sqrt(std::fabs(cs)), cs);
            const double y = c.cy + r * std::copysign(std::sqrt(std::fabs(sn)), sn);
            if (first) path.moveTo(x, y);
            else path.lineTo(x, y);
            first = false;
        }
    }
    path.closeSubpath();
    return path;
}

double cornerInset(double side, double cornerRadius) {
    if (!(side > 0) || !std::isfinite(cornerRadius)) return 0;
    const QPainterPath shape = outline(side, cornerRadius);
    double lo = 0;
    double hi = side / 2;
    // Bisects along the diagonal from the bounding square's corner, with `lo` outside the shape
    // and `hi` inside. Sixteen halvings narrow side 200 to 100 / 65536, about 0.0015. At radius
    // 0.5 the inset comes to roughly 15.9.
    for (int i = 0; i < kInsetSteps; ++i) {
        const double mid = (lo + hi) / 2;
        if (shape.contains(QPointF(mid, mid))) hi = mid;
        else lo = mid;
    }
    return hi;
}

std::optional<Anchor> corner(Point p, const Rect& bubble, double inset) {
    if (!(bubble.width() > 0) || !bubble.contains(p)) return std::nullopt;
    // The reach starts at the bounding square's corner, so the inset is added to cover the empty
    // space before the curve. Width 200 with inset 15.9 gives min(60, 31.9) = 31.9. The 30 percent
    // cap keeps the zones of a small bubble from meeting.
    const double reach = std::max(0.0, std::min(kCornerReachFraction * bubble.width(), inset + kCornerReachPoints));
    const bool left = p.x < bubble.midX();
    const bool top = p.y >= bubble.midY();
    const double dx = left ? p.x - bubble.minX() : bubble.maxX() - p.x;
    const double dy = top ? bubble.maxY() - p.y : p.y - bubble.minY();
    if (dx > reach || dy > reach) return std::nullopt;
    if (top) return left ? Anchor::topLeft : Anchor::topRight;
    return left ? Anchor::bottomLeft : Anchor::bottomRight;
}

Rect panelFrame(const Rect& bubble, const BubbleShadow& shadow) {
    const double w = bubble.width();
    // Rounded up to a whole side so that the margin is not cut; the 104 of shadow margin around a
    // 200 wide bubble gives 304.
    const double side = std::ceil(w + shadowMargin(w, shadow));
    return {std::round(bubble.midX() - side / 2), std::round(bubble.midY() - side / 2), side, side};
}

Point framingPanelOrigin(const Rect& bubble, const BubbleShadow& shadow) {
    const double w = bubble.width();
    // Takes the larger of the ordinary panel and a 40 percent border on each side: for width 200
    // that is 200 + 160 + 4 = 364.
    const double side = std::max(panelFrame(bubble, shadow).width(),
                                 std::ceil(w + 2 * std::round(kFramingMarginFraction * std::max(w, 0.0)) + 4));
    return {std::round(bubble.midX() - side / 2), std::round(bubble.midY() - side / 2)};
}

Rect framingBarFrame(platform::Size bar, const Rect& bubble, const Rect& screen) {
    double y = bubble.minY() - kFramingBarGap - bar.height;
    // The bar goes below the bubble and moves above only if it would leave the screen at the
    // bottom and fits at the top. With minY 30 and height 40 on a screen starting at 0, y would be
    // -22, so it flips. If neither side fits, it stays below.
    if (y < screen.minY() && bubble.maxY() + kFramingBarGap + bar.height <= screen.maxY()) {
        y = bubble.maxY() + kFramingBarGap;
    }
    double x = bubble.midX() - bar.width / 2;
    // A bar wider than the screen cannot satisfy both edges, so it stays centred on the bubble.
    if (bar.width <= screen.width()) {
        if (x <= screen.minX()) x = screen.minX();
        if (x > screen.maxX() - bar.width) x = screen.maxX() - bar.width;
    }
    return {std::round(x), std::round(y), bar.width, bar.height};
}

}  // namespace norvale::BubbleGeometry
