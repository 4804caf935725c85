#pragma once
// The mapping between source time and horizontal position of one layout pass of the timeline:
// the recording from zero to its duration, shown through the viewport's window over the width
// between two insets. Handed unchanged to every lane and overlay.

#include "editor/ClosedRange.h"
#include "editor/TimelineViewport.h"
#include "platform/core/MediaTime.h"
#include "platform/core/TimeRange.h"

#include <optional>
#include <vector>

namespace norvale {

struct EditDecisionList;

struct TimelineGeometry {
    static constexpr double kMaximumInset = 16;

    platform::MediaTime duration = platform::MediaTime::zero();   // zero unless a positive number
    double width = 0;          // points, never negative
    double inset = 0;          // empty margin at each end
    double visibleStart = 0;   // seconds at the left end of the usable width
    double visibleEnd = 0;     // seconds at the right end of the usable width

    TimelineGeometry() = default;
    TimelineGeometry(const EditDecisionList& edits, const TimelineViewport& viewport, double width);

    double durationSeconds() const { return duration.seconds(); }
    double usableWidth() const { return width - 2 * inset; }
    double visibleSpan() const { return visibleEnd - visibleStart; }
    double pointsPerSecond() const { return usableWidth() / visibleSpan(); }

    // Positions outside the visible window lie left of the inset or right of width - inset.
    double x(double seconds) const;
    // Limited to the whole recording, not to the visible window.
    double seconds(double x) const;
    // Limited to the visible window, at timescale 600; exactly `duration` at the right edge of a
    // window that reaches the end.
    platform::MediaTime time(double x) const;
    // The range's span within the visible width; none when it lies outside the window.
    std::optional<ClosedRange> xRange(const platform::TimeRange& range) const;
    // The nearest candidate (the first of equal distances) when it lies strictly within
    // `tolerance` points of `time`; otherwise `time`.
    platform::MediaTime snapped(const platform::MediaTime& time, const std::vector<platform::MediaTime>& candidates,
                                double tolerance) const;
    // Seconds between ruler ticks at least `minimumSpacing` points apart.
    double rulerInterval(double minimumSpacing) const;

    friend bool operator==(const TimelineGeometry&, const TimelineGeometry&) = default;
};

}  // namespace norvale
