#pragma once
// Where each new buffer of one audio track belongs relative to what the track already holds.
// Position is counted in frames from the first buffer, so timestamp jitter within the tolerance
// never reaches the file, while a larger drift is corrected by one silence insertion or trim.
// A value kept by the audio lane per track, on the lane's queue.

#include "platform/core/MediaTime.h"

#include <cstdint>
#include <optional>

namespace norvale {

struct AudioTimeline {
    // How far a buffer may lie from the end of the track before it is corrected.
    static constexpr double kToleranceSeconds = 0.03;

    struct Placement {
        enum class Kind {
            gap,          // `frames` frames of silence at the old next start, then the whole buffer
            overlap,      // the first `frames` frames are already covered: write the rest
            continuous,   // write the whole buffer
            covered,      // write nothing
        };
        Kind kind = Kind::covered;
        int64_t frames = 0;   // gap and overlap only

        static Placement gap(int64_t k) { return {Kind::gap, k}; }
        static Placement overlap(int64_t k) { return {Kind::overlap, k}; }
        static Placement continuous() { return {Kind::continuous, 0}; }
        static Placement covered() { return {Kind::covered, 0}; }
        friend bool operator==(const Placement&, const Placement&) = default;
    };

    std::optional<platform::MediaTime> origin;
    double sampleRate = 0;
    int64_t framesPlaced = 0;

    // The end of what the track holds; none before the first buffer.
    std::optional<platform::MediaTime> nextStart() const;
    Placement place(platform::MediaTime start, int64_t frames, double rate);

    friend bool operator==(const AudioTimeline&, const AudioTimeline&) = default;
};

}  // namespace norvale
