#pragma once
// The arithmetic of the timeline's volume line: where a gain lies in the waveform lane, the
// gain over the whole recording as flat segments, and the gain a drag or a step of the volume
// handle proposes (whole 0.05 steps, with a catch at 1). Pure functions.

#include "platform/core/TimeRange.h"
#include "session/EditDecisionList.h"

#include <vector>

namespace norvale {

struct TimelineVolumeLine {
    static constexpr float kStep = 0.05f;
    // A proposed gain this close to 1 snaps to 1.
    static constexpr float kUnityCatch = 0.075f;

    struct Segment {
        platform::TimeRange range;
        float gain = 1;
        friend bool operator==(const Segment&, const Segment&) = default;
    };

    // Gain 0 lies 1 point above the lane's bottom, 1 in its middle, 2 one point below its top.
    static double y(float gain, double height);
    // The adjustments in stored order with gain-1 segments filling the gaps up to the duration.
    static std::vector<Segment> segments(const EditDecisionList& edits);
    // 1 within the catch, else the nearest whole step (halves away from zero).
    static float snapped(float proposed);
    // The gain after dragging the handle `dy` points down from where it held `startGain`.
    static float dragged(float startGain, double dy, double height);
};

}  // namespace norvale
