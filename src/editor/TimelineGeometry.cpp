/*
 * Maps between times of a recording and horizontal positions in a view that shows part of it. The
 * constructor settles duration, visible range, width and inset into usable values, and the other
 * methods build on these. x() is the basis for xRange() and snapped(), while seconds() and time()
 * go the other way. Each mapping has a fallback for an empty span or width.
 */
#include "editor/TimelineGeometry.h"

#include "session/EditDecisionList.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace norvale {

using platform::MediaTime;

namespace {

// Must stay ascending: rulerInterval() takes the first step that is wide enough.
constexpr std::array kRulerSteps{0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0,
                                 1800.0, 3600.0};
constexpr double kLongestRulerStep = 7200;

}  // namespace

TimelineGeometry::TimelineGeometry(const EditDecisionList& edits, const TimelineViewport& viewport, double width) {
    duration = edits.duration.isNumeric() && edits.duration > MediaTime::zero() ? edits.duration : MediaTime::zero();
    const double d = duration.seconds();
    const ClosedRange visible = viewport.visibleRange(edits.duration.seconds());
    visibleStart = std::max(0.0, visible.lower);
    visibleEnd = std::min(d, visible.upper);
    // Falls back to the whole recording; for an empty one both ends are then 0, which the methods
    // below treat as nothing visible.
    if (!std::isfinite(visibleStart) || !std::isfinite(visibleEnd) || visibleEnd <= visibleStart) {
        visibleStart = 0;
        visibleEnd = d;
    }
    this->width = std::isfinite(width) && width > 0 ? width : 0;
    // Capped at half the width, so the two insets together never exceed it.
    inset = std::min(0.5 * this->width, kMaximumInset);
}

double TimelineGeometry::x(double t) const {
    const double d = durationSeconds();
    const double span = visibleSpan();
    if (!(d > 0) || !std::isfinite(t) || span <= 0) return inset;
    // Clamped to the recording, not to the visible range, so the result may lie outside the view.
    // With 10 to 20 s visible, an inset of 8 and 500 usable points, 5 s maps to -242.
    const double clamped = std::min(d, std::max(0.0, t));
    return inset + usableWidth() * (clamped - visibleStart) / span;
}

// Extrapolates beyond the visible range up to the ends of the recording, whereas time() stops at
// the visible edges.
double TimelineGeometry::seconds(double position) const {
    if (visibleSpan() <= 0) return visibleStart;
    const double p = pointsPerSecond();
    if (!std::isfinite(position) || !(p > 0)) return visibleStart;
    const double s = visibleStart + (position - inset) / p;
    return std::clamp(s, 0.0, durationSeconds());
}

MediaTime TimelineGeometry::time(double position) const {
    const double usable = usableWidth();
    const double span = visibleSpan();
    if (usable <= 0 || !std::isfinite(position) || span <= 0) return MediaTime::zero();
    const double f = (position - inset) / usable;
    if (f <= 0) return visibleStart > 0 ? MediaTime::fromSeconds(visibleStart, MediaTime::kPreferredTimescale) : MediaTime::zero();
    // Returns the stored duration itself, so the right end is exact and not rounded through a
    // conversion from seconds.
    if (f >= 1 && visibleEnd >= durationSeconds()) return duration;
    const MediaTime t = MediaTime::fromSeconds(visibleStart + std::min(f, 1.0) * span, MediaTime::kPreferredTimescale);
    // Rounding to the timescale could land just past the end; the minimum prevents that.
    return platform::min(duration, t);
}

std::optional<ClosedRange> TimelineGeometry::xRange(const platform::TimeRange& range) const {
    const MediaTime end = range.end();
    const double a = x(range.start.isNumeric() ? range.start.seconds() : 0.0);
    const double b = std::max(a, x(end.isNumeric() ? end.seconds() : 0.0));
    const double lower = std::max(a, inset);
    const double upper = std::min(width - inset, b);
    // A range that only touches a visible edge still gives a result of zero width; one wholly
    // outside gives none.
    if (upper >= lower) return ClosedRange{lower, upper};
    return std::nullopt;
}

// Distances are compared in points, so the pull feels the same at every zoom. The candidate must
// be strictly closer than the tolerance, and of two equally close ones the earlier in the list
// wins.
MediaTime TimelineGeometry::snapped(const MediaTime& time, const std::vector<MediaTime>& candidates,
                                    double tolerance) const {
    const double tx = x(time.isNumeric() ? time.seconds() : 0.0);
    const MediaTime* best = nullptr;
    double bestDistance = 0;
    for (const MediaTime& candidate : candidates) {
        if (!candidate.isNumeric()) continue;
        const double distance = std::abs(x(candidate.seconds()) - tx);
        if (!best || distance < bestDistance) {
            best = &candidate;
            bestDistance = distance;
        }
    }
    if (best && tolerance > bestDistance) return *best;
    return time;
}

double TimelineGeometry::rulerInterval(double minimumSpacing) const {
    const double p = pointsPerSecond();
    if (visibleSpan() <= 0 || !(p > 0)) return kLongestRulerStep;
    for (double step : kRulerSteps) {
        // At 40 points per second and a minimum spacing of 60, a step of 1 s gives 40 and is
        // passed over; 2 s gives 80 and is returned.
        if (step * p >= minimumSpacing) return step;
    }
    return kLongestRulerStep;
}

}  // namespace norvale
