#pragma once
// The end of everything one microphone path (raw or processed) has delivered, so that a block
// overlapping it can be trimmed and the path's track never goes backwards in time. Gaps are
// left alone: a block that starts after the end is never padded or moved.

#include "platform/core/MediaTime.h"

#include <cstdint>
#include <optional>

namespace norvale {

struct SampleTimeline {
    // Overlaps up to this much pass whole: one millisecond.
    static const platform::MediaTime& overlapTolerance();

    std::optional<platform::MediaTime> end;

    // How many leading frames of a block of `frames` frames at `sampleRate` that starts at
    // `start` to drop; the whole block when it lies before the end. A block without a numeric
    // start, or with a rate that is not a positive number, cannot be placed and is dropped
    // whole without moving the end.
    int64_t overlap(const platform::MediaTime& start, int64_t frames, double sampleRate);

    friend bool operator==(const SampleTimeline&, const SampleTimeline&) = default;
};

}  // namespace norvale
