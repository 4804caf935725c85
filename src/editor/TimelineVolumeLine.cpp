/*
 * Links gain to height in the waveform lane: segments() flattens the edits into gain spans, y()
 * places a gain, and dragged() inverts the slope of y() and passes its result through snapped().
 */
#include "editor/TimelineVolumeLine.h"

#include <algorithm>
#include <cmath>

namespace norvale {

double TimelineVolumeLine::y(float gain, double height) { return (height - 1) - gain * (height - 2) / 2; }

std::vector<TimelineVolumeLine::Segment> TimelineVolumeLine::segments(const EditDecisionList& edits) {
    using platform::MediaTime;
    using platform::TimeRange;
    std::vector<Segment> result;
    MediaTime cursor = MediaTime::zero();
    for (const VolumeAdjustment& v : edits.volumes) {
        // Gaps are measured from the previous end, so volumes must be sorted and must not overlap.
        if (v.range.start > cursor) result.push_back({TimeRange::fromStartEnd(cursor, v.range.start), 1.0f});
        result.push_back({v.range, v.gain});
        cursor = v.range.end();
    }
    if (edits.duration > cursor) result.push_back({TimeRange::fromStartEnd(cursor, edits.duration), 1.0f});
    return result;
}

float TimelineVolumeLine::snapped(float proposed) {
    if (std::fabs(proposed - 1.0f) < kUnityCatch) return 1.0f;
    return std::round(proposed / kStep) * kStep;
}

float TimelineVolumeLine::dragged(float startGain, double dy, double height) {
    // At height 42, dragging 10 points down takes 2 * 10 / 40 = 0.5 off.
    const float e = startGain - 2.0f * static_cast<float>(dy) / static_cast<float>(std::max(1.0, height - 2));
    return snapped(e);
}

}  // namespace norvale
