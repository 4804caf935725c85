#pragma once
// The zoomed window of the timeline the editor keeps: a magnification (1 shows the whole
// recording) and the seconds at its left end. Pure arithmetic; every input may be non-finite.

#include "editor/ClosedRange.h"

namespace norvale {

struct TimelineViewport {
    double zoom = 1;    // at least 1
    double start = 0;   // seconds at the left end of the window

    // The seconds shown for a recording of `durationSeconds`: 0 ... 0 for a duration that is not
    // a positive finite number, the whole recording at zoom 1.
    ClosedRange visibleRange(double durationSeconds) const;
    // Zooms by `factor` keeping `anchorSeconds` at its place in the window where the ends allow;
    // the zoom stays within 1 ... max(1, duration in seconds). Unusable arguments change nothing.
    void zoomBy(double factor, double anchorSeconds, double durationSeconds);

    friend bool operator==(const TimelineViewport&, const TimelineViewport&) = default;
};

}  // namespace norvale
