/*
 * Blends two bubble placements and fits a placement into an area. Blending moves size and centre
 * by one shared, eased fraction and the framing by the plain one. It does not clamp, so callers
 * that need the bubble inside the area apply the clamp themselves.
 */
#include "session/BubblePlacement.h"

#include "session/BubbleStyle.h"
#include "session/ValueHash.h"

#include <algorithm>
#include <cmath>

namespace norvale {

namespace {
constexpr double kMinLogRatio = 1e-9;

double clampedComponent(double value, double half) {
    // A bubble that fills the axis or more is centred; std::clamp must not be given a lower bound
    // above the upper one.
    if (half >= 0.5) return 0.5;
    return std::clamp(value, half, 1 - half);
}
}  // namespace

BubblePlacement BubblePlacement::interpolated(const BubblePlacement& target, double d) const {
    const double s0 = size;
    const double s1 = target.size;
    double e = d;
    if (s0 > 0) {
        const double r = s1 / s0;
        if (std::isfinite(r) && r > 0) {
            const double k = std::log(r);
            // With r = s1 / s0 this is (r^d - 1) / (r - 1), so the size below becomes s0 * r^d.
            // From 0.16 to 0.36 at d = 0.5, e is 0.4 and the size 0.24. For nearly equal sizes the
            // quotient tends to 0 / 0, so e stays d.
            if (std::fabs(k) > kMinLogRatio) e = std::expm1(d * k) / std::expm1(k);
        }
    }
    BubblePlacement out;
    out.center = {center.x + e * (target.center.x - center.x), center.y + e * (target.center.y - center.y)};
    out.size = s0 + (s1 - s0) * e;
    out.framing = framing.interpolated(target.framing, d);
    return out;
}

BubblePlacement BubblePlacement::clamped(platform::Size aspect) const {
    BubblePlacement out = *this;
    out.size = BubbleStyle::clampedSize(size);
    if (!std::isfinite(out.center.x)) out.center.x = 0.5;
    if (!std::isfinite(out.center.y)) out.center.y = 0.5;
    const double w = aspect.width;
    const double h = aspect.height;
    if (w > 0 && h > 0) {
        // Half the side in the units of the aspect; at 1600 by 900 and size 0.24 it is 108, so x
        // stays within 0.0675 to 0.9325 and y within 0.12 to 0.88.
        const double half = std::min(w, h) * out.size / 2;
        out.center.x = clampedComponent(out.center.x, half / w);
        out.center.y = clampedComponent(out.center.y, half / h);
    }
    return out;
}

size_t hashValue(const BubblePlacement& p) {
    size_t h = detail::hashDouble(p.center.x);
    h = detail::hashCombine(h, detail::hashDouble(p.center.y));
    h = detail::hashCombine(h, detail::hashDouble(p.size));
    return detail::hashCombine(h, hashValue(p.framing));
}

}  // namespace norvale
