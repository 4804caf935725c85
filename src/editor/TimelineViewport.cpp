/*
 * Computes which seconds a zoomed window shows and how zooming moves it. visibleRange() limits the
 * stored start only in its result, and zoomBy() works from that limited window, so a start out of
 * range does no harm until the next zoom replaces it.
 */
#include "editor/TimelineViewport.h"

#include <algorithm>
#include <cmath>

namespace norvale {

namespace {

bool isPositiveFinite(double value) { return std::isfinite(value) && value > 0; }

}  // namespace

ClosedRange TimelineViewport::visibleRange(double durationSeconds) const {
    const double d = durationSeconds;
    if (!isPositiveFinite(d)) return {0, 0};
    const double span = d / zoom;
    const double latest = d - span;
    // A zoom below 1 (or NaN) makes no window narrower than the recording.
    if (!(latest > 0)) return {0, d};
    // With 0.0 as its first argument, std::max turns a NaN start into 0; swapping the arguments
    // would let NaN through.
    const double s = std::min(latest, std::max(0.0, start));
    return {s, std::min(d, s + span)};
}

void TimelineViewport::zoomBy(double factor, double anchorSeconds, double durationSeconds) {
    const double d = durationSeconds;
    if (!isPositiveFinite(factor) || !std::isfinite(anchorSeconds) || !isPositiveFinite(d)) return;
    const ClosedRange visible = visibleRange(d);
    const double z = std::min(std::max(1.0, d), std::max(1.0, zoom * factor));
    const double anchor = std::clamp(anchorSeconds, visible.lower, visible.upper);
    const double width = visible.upper - visible.lower;
    // For 100 s at zoom 2 from 20 s, doubling around 30 s gives the fraction 10 / 50 = 0.2 and a
    // new span of 25 s, so the start becomes 30 - 5 = 25.
    const double fraction = width > 0 ? (anchor - visible.lower) / width : 0;
    const double newSpan = d / z;
    start = std::min(std::max(0.0, d - newSpan), std::max(0.0, anchor - fraction * newSpan));
    zoom = z;
}

}  // namespace norvale
