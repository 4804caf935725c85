/*
 * Sizes the knob by the window's share of the recording and spreads the hidden seconds over the
 * knob's free travel.
 */
#include "editor/TimelineScrollerLayout.h"

#include <algorithm>

namespace norvale {

TimelineScrollerLayout::TimelineScrollerLayout(const TimelineGeometry& geometry) {
    const double d = geometry.durationSeconds();
    const double span = geometry.visibleSpan();
    const double track = std::max(0.0, geometry.usableWidth());
    const double c = d > 0 && span / d <= 1 ? std::max(kMinimumKnobWidth, span / d * track)
                                            : std::max(kMinimumKnobWidth, track);
    knobWidth = std::min(track, c);
    // For 100 s with 25 s visible from 15 s on a 400-point track, the knob is 100 wide at 15 / 75
    // * 300 = 60.
    knobX = d - span > 0 ? geometry.visibleStart / (d - span) * (track - knobWidth) : 0;
    secondsPerPoint = track - knobWidth > 0 ? (d - span) / (track - knobWidth) : 0;
}

}  // namespace norvale
