/*
 * Fits a square crop to a camera picture, blends between two crops, and hashes and stores them.
 * Blending does not clamp its result, and reading does not clamp either, so a framing has to pass
 * through `clamped` before its crop is certain to lie inside a given picture.
 */
#include "session/BubbleFraming.h"

#include "session/SessionJson.h"
#include "session/ValueHash.h"

#include <algorithm>
#include <cmath>

namespace norvale {

using platform::Json;

namespace {

constexpr double kNearDefaultTolerance = 1e-4;
// Below this the zoom ratio is treated as 1 and the plain fraction is used.
constexpr double kMinLogRatio = 1e-9;

// Lower bound first, then the upper one: when the bounds cross (they cannot for a crop that
// fits) the upper bound wins.
double clampCentre(double value, double lower, double upper) {
    if (!std::isfinite(value)) value = 0.5;
    if (value <= lower) value = lower;
    if (value > upper) value = upper;
    return value;
}

}  // namespace

BubbleFraming BubbleFraming::clamped(platform::Size picture) const {
    BubbleFraming out = *this;
    // An infinite zoom falls back to 1 like NaN does, not to the upper limit.
    out.zoom = std::isfinite(zoom) ? std::clamp(zoom, kMinZoom, kMaxZoom) : 1;
    const double w = picture.width;
    const double h = picture.height;
    if (w > 0 && h > 0) {
        // The half side is taken in picture units and then normalised per axis. For 1600 x 900 at
        // zoom 2 it is 225, so x may run from 0.140625 to 0.859375 and y from 0.25 to 0.75. At
        // zoom 1 the shorter axis is pinned to 0.5.
        const double halfSide = std::min(w, h) / out.zoom / 2;
        const double hx = halfSide / w;
        const double hy = halfSide / h;
        out.center.x = clampCentre(center.x, hx, 1 - hx);
        out.center.y = clampCentre(center.y, hy, 1 - hy);
    } else {
        out.center = {0.5, 0.5};
    }
    return out;
}

BubbleFraming BubbleFraming::interpolated(const BubbleFraming& target, double d) const {
    const double z0 = zoom;
    const double z1 = target.zoom;
    const platform::Point c0 = center;
    const platform::Point c1 = target.center;
    if (z0 > 0 && z1 > 0) {
        double e = d;
        const double r = z0 / z1;
        if (std::isfinite(r) && r > 0) {
            const double k = std::log(r);
            // Equals (r^d - 1) / (r - 1), the share of the change in crop side that a geometric
            // zoom has made by d. From zoom 1 to 2 at d = 0.5, e is about 0.586 and the zoom
            // 1.414. `expm1` keeps precision for small k, and the guard avoids 0 / 0 when the
            // zooms match.
            if (std::fabs(k) > kMinLogRatio) e = std::expm1(d * k) / std::expm1(k);
        }
        BubbleFraming out;
        out.zoom = 1 / ((1 / z1 - 1 / z0) * e + 1 / z0);
        out.center = {c0.x + e * (c1.x - c0.x), c0.y + e * (c1.y - c0.y)};
        return out;
    }
    BubbleFraming out;
    // Reciprocals and logarithms need positive zooms, so other values get a plain linear blend.
    out.zoom = z0 + (z1 - z0) * d;
    out.center = {c0.x + d * (c1.x - c0.x), c0.y + d * (c1.y - c0.y)};
    return out;
}

bool BubbleFraming::isNearDefault() const {
    return std::fabs(zoom - 1) <= kNearDefaultTolerance && std::fabs(center.x - 0.5) <= kNearDefaultTolerance &&
           std::fabs(center.y - 0.5) <= kNearDefaultTolerance;
}

Json BubbleFraming::toJson() const { return Json{{"zoom", numberJson(zoom)}, {"center", pointToJson(center)}}; }

platform::Decoded<BubbleFraming> BubbleFraming::fromJson(const Json& v, const std::string& path) {
    auto object = platform::ObjectReader::make(v, path);
    if (!object) return platform::unexpected(object.error());
    auto zoom = object->requiredDouble("zoom");
    if (!zoom) return platform::unexpected(zoom.error());
    auto center = object->required<platform::Point>("center", platform::readPoint);
    if (!center) return platform::unexpected(center.error());
    return BubbleFraming{*zoom, *center};
}

// Mixes the same three values that operator== compares. Hashing something that equality ignores
// would let equal framings land in different buckets.
size_t hashValue(const BubbleFraming& f) {
    using detail::hashCombine;
    using detail::hashDouble;
    size_t h = hashDouble(f.zoom);
    h = hashCombine(h, hashDouble(f.center.x));
    return hashCombine(h, hashDouble(f.center.y));
}

}  // namespace norvale
