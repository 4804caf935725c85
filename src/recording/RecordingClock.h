#pragma once
// The pause-aware clock of one take: the host time at which it started and the pauses so far,
// with the mapping from host time to recording time (host time with the paused spans cut out).
// A plain value: copies handed to the user interface are snapshots that never change.

#include "platform/core/MediaTime.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace norvale {

struct RecordingClock {
    struct Pause {
        platform::MediaTime start;
        std::optional<platform::MediaTime> end;   // absent while the pause lasts
        friend bool operator==(const Pause&, const Pause&) = default;
    };

    // Frames [frameBegin, frameEnd) of one audio buffer, and the recording time of the first.
    struct Run {
        int64_t frameBegin = 0;
        int64_t frameEnd = 0;
        platform::MediaTime time;
        friend bool operator==(const Run&, const Run&) = default;
    };

    // Where a host time lies relative to the pauses. `offset` is the total length of the pauses
    // that ended at or before the time (running) or of the pauses before pause `index` (paused).
    struct PauseOffset {
        bool isPaused = false;
        int index = -1;   // paused only
        platform::MediaTime offset = platform::MediaTime::zero();
        static PauseOffset running(platform::MediaTime o) { return {false, -1, o}; }
        static PauseOffset paused(int i, platform::MediaTime o) { return {true, i, o}; }
        friend bool operator==(const PauseOffset&, const PauseOffset&) = default;
    };

    platform::MediaTime anchor;
    std::vector<Pause> pauses;   // in order, never overlapping; only the last may be open

    explicit RecordingClock(platform::MediaTime anchorTime) : anchor(anchorTime) {}

    PauseOffset pauseOffset(platform::MediaTime t) const;
    platform::MediaTime recordingTime(platform::MediaTime t) const;
    // The recording time at which pause `index` cut the take; none for an open pause or an
    // index outside the list.
    std::optional<platform::MediaTime> recordingTimeOfPause(int index) const;
    // The parts of a buffer of `frames` frames starting at host time `start` that lie outside
    // the pauses, each stamped with the recording time of its first frame.
    std::vector<Run> runs(platform::MediaTime start, int64_t frames, double sampleRate) const;
    // Seconds of recording since the anchor; 0 for anything negative or not a number.
    double elapsedSeconds(platform::MediaTime t) const;

    // Both refuse (false, nothing changes) anything that would break the pause order.
    bool beginPause(platform::MediaTime t);
    bool endPause(platform::MediaTime t);

    friend bool operator==(const RecordingClock&, const RecordingClock&) = default;
};

}  // namespace norvale
