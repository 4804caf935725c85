#pragma once
// The editor's keyframes of the camera bubble ("bubble-edits.json"): placements at times, the
// bubble easing between neighbouring keyframes whose placements differ. The operations keep
// three invariants: a first keyframe at 0 that never moves, keyframes at least kMinSpacing
// apart in ascending time, and no redundant hold keyframes.

#include "platform/core/Geometry.h"
#include "platform/core/Json.h"
#include "session/BubblePlacement.h"

#include <optional>
#include <utility>
#include <vector>

namespace norvale {

struct BubbleTrack;

struct BubbleEdits {
    static constexpr double kMinSpacing = 1.0 / 60;
    // Recorded changes closer together than this join one transition.
    static constexpr double kJoinInterval = 0.25;

    struct Keyframe {
        double t = 0;
        BubblePlacement placement;
        friend bool operator==(const Keyframe&, const Keyframe&) = default;
    };
    // A recorded change not yet turned into a transition.
    struct PendingChange {
        double start = 0;
        double time = 0;
        BubblePlacement placement;
    };

    std::vector<Keyframe> keyframes;

    // Finite times only, sorted (stable), the first moved to 0, others closer than kMinSpacing
    // to the previous kept one dropped. None when nothing remains.
    static std::optional<std::vector<Keyframe>> normalizedKeyframes(std::vector<Keyframe> keyframes);
    void removeRedundantKeyframes();

    BubblePlacement placement(double t) const;
    std::optional<size_t> keyframeIndexAtOrBefore(double t) const;
    std::optional<size_t> keyframeIndexNear(double t, double tolerance) const;
    // [start, end] of every stretch between neighbours whose placements differ.
    std::vector<std::pair<double, double>> transitionRanges() const;

    // Carries the components that changed from `from` to `to` forward from `startIndex` through
    // the keyframes that still hold the old value, clamping each keyframe visited.
    void propagateChange(const BubblePlacement& from, const BubblePlacement& to, size_t startIndex, platform::Size aspect);
    // The time keyframe `index` got, or none (the first keyframe, an index out of range, a
    // time that is not finite).
    std::optional<double> moveKeyframe(size_t index, double t);
    // Deleting the start of a move deletes the move.
    void removeKeyframe(size_t index, platform::Size aspect);

    // Editable keyframes from a recorded track (whose own edits are ignored): each burst of
    // recorded changes becomes one eased transition.
    static BubbleEdits fromRecordedTrack(const BubbleTrack& track, platform::Size aspect);
    // Closes `change` from `current`: a hold keyframe where the move starts and a target
    // keyframe where it ends. `current` becomes the change's placement.
    void appendTransition(const PendingChange& change, BubblePlacement& current, platform::Size aspect);

    platform::Json toJson() const;
    // Reads, normalises ("No keyframes" when nothing remains) and drops redundant keyframes.
    static platform::Decoded<BubbleEdits> fromJson(const platform::Json& v, const std::string& path = {});

    friend bool operator==(const BubbleEdits&, const BubbleEdits&) = default;
};

}  // namespace norvale
