/*
 * Computes where the outline goes and how it looks, without keeping state. An area becomes an
 * outline in layout, whose path and line width dashPattern then uses to fit the dashes; style
 * depends on the phase and contrast alone.
 */
#include "hud/RecordingOutline.h"

#include "capture/DisplayIdentity.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace norvale::RecordingOutline {

using platform::Rect;

namespace {

constexpr double kLineGap = 2;           // between the area and the line's inner edge
constexpr double kRegionCorner = 5;
constexpr double kWindowCornerExtra = 12;
constexpr double kDashUnits = 3, kGapUnits = 2;   // of the line width

}  // namespace

Widths widths(bool increaseContrast) { return increaseContrast ? Widths{3, 5} : Widths{2, 4}; }

std::optional<Outline> layout(const Rect& area, Shape shape, bool increaseContrast, const std::vector<DisplayInfo>& displays) {
    const Rect r = area.standardized();
    const bool finite = std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
                        std::isfinite(r.size.height);
    if (r.isNull() || !finite || r.width() <= 0 || r.height() <= 0) return std::nullopt;
    if (displayIDMatchingFrame(r, displays)) return std::nullopt;

    const auto [line, halo] = widths(increaseContrast);
    const double o = line / 2 + kLineGap;
    // A negative inset grows the rectangle. With a line of 2, o is 3, so a 100 by 50 area gets a
    // 106 by 56 path, and the line's inner edge stays 2 away from the area.
    const Rect p = r.insetBy(-o, -o);
    const double grow = halo / 2 + 1;
    const Rect f = p.insetBy(-grow, -grow).integral();
    // A corner cannot exceed half the shorter side: a 2 by 2 region has an 8 by 8 path and gets 4,
    // not 5.
    const double limit = std::min(p.width() / 2, p.height() / 2);
    const double corner = std::min(shape == Shape::window ? o + kWindowCornerExtra : kRegionCorner, limit);
    return Outline{f, p.offsetBy(-f.minX(), -f.minY()), corner, line, halo};
}

std::optional<std::vector<double>> dashPattern(Phase phase, const Outline& outline) {
    if (phase != Phase::paused) return std::nullopt;
    const double w = outline.path.width(), h = outline.path.height(), r = outline.cornerRadius, l = outline.lineWidth;
    // Each rounded corner replaces two straight pieces of length r by a quarter circle.
    const double perimeter = 2 * (w + h) - (8 - 2 * std::numbers::pi) * r;
    const double period = (kDashUnits + kGapUnits) * l;
    const double n = std::max(1.0, std::round(perimeter / period));
    const double s = perimeter / (n * period);
    return std::vector<double>{kDashUnits * l * s, kGapUnits * l * s};
}

Style style(Phase phase, bool increaseContrast) {
    const double halo = increaseContrast ? 0.5 : 0.25;
    switch (phase) {
    case Phase::countdown: return {Tint::recording, increaseContrast ? 0.75 : 0.5, halo};
    case Phase::recording: return {Tint::recording, 1, halo};
    case Phase::paused: return {Tint::paused, 1, halo};
    }
    return {};
}

}  // namespace norvale::RecordingOutline
