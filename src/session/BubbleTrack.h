#pragma once
// The recorded camera bubble of a session: the style at the start of the take, the keyframes
// of "bubble.jsonl" in time order, the fades derived from visibility changes and, once the
// user keyed the bubble in the editor, the editor's edits, which replace the recorded centre,
// size and framing. An immutable value read from any thread; state(at:) allocates nothing.

#include "session/BubbleEdits.h"
#include "session/BubbleKeyframe.h"
#include "session/BubbleState.h"
#include "session/BubbleStyle.h"
#include "session/BubbleTrackRecord.h"

#include <optional>
#include <vector>

namespace norvale {

struct BubbleTrack {
    // Opacity changes by 1 in this many seconds.
    static constexpr double kFadeSeconds = 0.15;
    // Keyframes at most this far apart play back as one continuous movement.
    static constexpr double kInterpolationWindow = 0.05;

    struct Fade {
        double start = 0;
        double from = 0;   // opacity at `start`
        double to = 0;     // 1 or 0
        friend bool operator==(const Fade&, const Fade&) = default;
    };

    BubbleStyle style;
    std::vector<BubbleKeyframe> keyframes;   // ascending t
    std::optional<BubbleEdits> edits;
    std::vector<Fade> fades;                 // ascending start

    // The first style record (or the default style) and every keyframe, sorted stably.
    static BubbleTrack fromRecords(const std::vector<BubbleTrackRecord>& records);
    static std::vector<Fade> makeFades(bool initiallyVisible, const std::vector<BubbleKeyframe>& keyframes);

    // The same recording with other edits.
    BubbleTrack withEdits(std::optional<BubbleEdits> newEdits) const;

    double opacity(double t) const;
    BubbleState state(double t) const;

    friend bool operator==(const BubbleTrack&, const BubbleTrack&) = default;
};

}  // namespace norvale
