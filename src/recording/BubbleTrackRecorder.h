#pragma once
// The timing rules of "bubble.jsonl": changes before the start update the starting style,
// changes while running become keyframes at their recording time, and changes while paused
// follow PausedChanges. A value guarded by the bubble track logger's mutex.

#include "platform/core/MediaTime.h"
#include "recording/PausedChanges.h"
#include "recording/RecordingClock.h"
#include "session/BubbleSnapshot.h"
#include "session/BubbleStyle.h"
#include "session/BubbleTrackRecord.h"

#include <optional>

namespace norvale {

struct BubbleTrackRecorder {
    BubbleStyle style;
    std::optional<platform::MediaTime> anchor;
    PausedChanges<BubbleSnapshot> paused;

    // What to write now for a change reported at host time `h`, if anything.
    std::optional<BubbleTrackRecord> record(const BubbleSnapshot& snapshot, platform::MediaTime h,
                                            const std::optional<RecordingClock>& clock);

    static BubbleTrackRecord keyframe(const BubbleSnapshot& snapshot, double t);
};

}  // namespace norvale
