/*
 * Turns a bubble change into a keyframe once the anchor is set, and folds it into the starting
 * style before that.
 */
#include "recording/BubbleTrackRecorder.h"

namespace norvale {

std::optional<BubbleTrackRecord> BubbleTrackRecorder::record(const BubbleSnapshot& b, platform::MediaTime h,
                                                             const std::optional<RecordingClock>& clock) {
    if (!anchor) {
        // The snapshot replaces these four fields; the rest of the style stays as configured.
        style.center = b.center;
        style.size = b.size;
        style.visible = b.visible;
        style.framing = b.framing;
        return std::nullopt;
    }
    const auto t = paused.stamp(b, h, *anchor, clock);
    // No time means nothing to write now; a held change comes out later through `paused`.
    if (!t) return std::nullopt;
    return keyframe(b, *t);
}

BubbleTrackRecord BubbleTrackRecorder::keyframe(const BubbleSnapshot& b, double t) {
    return BubbleTrackRecord::keyframe(BubbleKeyframe{t, b.center, b.size, b.visible, b.framing});
}

}  // namespace norvale
