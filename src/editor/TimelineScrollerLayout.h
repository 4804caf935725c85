#pragma once
// The timeline scroll bar's metrics for one geometry: the knob's width and place on the track
// (which spans the lanes' inner strip) and the seconds one point of knob travel scrolls.

#include "editor/TimelineGeometry.h"

namespace norvale {

struct TimelineScrollerLayout {
    static constexpr double kMinimumKnobWidth = 24;

    double knobWidth = 0;
    double knobX = 0;            // from the track's left end
    double secondsPerPoint = 0;  // 0 when the knob fills the track

    TimelineScrollerLayout() = default;
    explicit TimelineScrollerLayout(const TimelineGeometry& geometry);

    friend bool operator==(const TimelineScrollerLayout&, const TimelineScrollerLayout&) = default;
};

}  // namespace norvale
