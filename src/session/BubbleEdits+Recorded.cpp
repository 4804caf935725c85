// Turning a recorded bubble track into editable keyframes.

#include "session/BubbleEdits.h"
#include "session/BubbleTrack.h"

#include <algorithm>
#include <cmath>

namespace norvale {

namespace {

constexpr double kMinTransitionSeconds = 0.3;
constexpr double kMaxTransitionSeconds = 1.0;
constexpr double kSecondsPerExtent = 0.2;

// Turns NaN, infinite and negative terms into 0, so a degenerate placement drops out of the
// maximum in `extent` instead of spoiling it.
double usable(double term) { return std::isfinite(term) && term > 0 ? term : 0; }

// How far a transition goes, in doublings: of the travel measured in bubble sides, of the
// size and of the zoom; the largest decides the transition's length.
double extent(const BubblePlacement& from, const BubblePlacement& to, double w, double h) {
    const double m = std::min(w, h);
    double move = 0;
    const double largest = std::max(from.size, to.size);
    const double travel = std::hypot(w * (to.center.x - from.center.x), h * (to.center.y - from.center.y));
    // The + 1 makes zero travel give 0 doublings. With a 1080 shorter side, a larger size of 0.25
    // and 810 of travel, 810 / 1080 / 0.25 + 1 is 4, so `move` is 2.
    if (largest > 0 && std::isfinite(travel)) move = usable(std::log2(travel / m / largest + 1));
    double size = 0;
    const double sizeRatio = to.size / from.size;
    if (std::isfinite(sizeRatio) && sizeRatio > 0) size = usable(std::fabs(std::log2(sizeRatio)));
    double zoom = 0;
    const double zoomRatio = std::clamp(to.framing.zoom, BubbleFraming::kMinZoom, BubbleFraming::kMaxZoom) /
                             std::clamp(from.framing.zoom, BubbleFraming::kMinZoom, BubbleFraming::kMaxZoom);
    if (std::isfinite(zoomRatio) && zoomRatio > 0) zoom = usable(std::fabs(std::log2(zoomRatio)));
    return std::max({0.0, move, size, zoom});
}

BubblePlacement placementOf(const BubbleKeyframe& k) { return {k.center, k.size, k.framing}; }

}  // namespace

void BubbleEdits::appendTransition(const PendingChange& change, BubblePlacement& current, platform::Size aspect) {
    const double w = aspect.width > 0 ? aspect.width : 1;
    const double h = aspect.height > 0 ? aspect.height : 1;
    // An extent of 2 gives 0.3 + 0.2 * 2 = 0.7 s; from 3.5 upwards the length stays at 1 s.
    const double duration = std::clamp(kMinTransitionSeconds + kSecondsPerExtent * extent(current, change.placement, w, h),
                                       kMinTransitionSeconds, kMaxTransitionSeconds);
    const double last = keyframes.empty() ? 0 : keyframes.back().t;
    // A burst shorter than `duration` starts early so that it still ends at its last change: a
    // single change at 5 s lasting 0.7 s holds until 4.3 s. A longer burst starts at its first
    // change. The previous keyframe is the floor, which can shorten the move.
    const double holdTime = std::max(last, std::min(change.start, change.time - duration));
    keyframes.push_back({holdTime, current});
    keyframes.push_back({std::max(change.time, holdTime + kMinSpacing), change.placement});
    current = change.placement;
}

BubbleEdits BubbleEdits::fromRecordedTrack(const BubbleTrack& track, platform::Size aspect) {
    BubbleTrack recorded = track.withEdits(std::nullopt);
    const BubbleState start = recorded.state(0);
    BubblePlacement current{start.center, start.size, start.framing};
    BubbleEdits edits{{{0, current}}};
    std::optional<PendingChange> pending;

    for (const BubbleKeyframe& k : recorded.keyframes) {
        if (!(k.t > 0)) continue;
        const BubblePlacement p = placementOf(k);
        // The gap is measured from the latest change, so bursts chain: changes at 1.0, 1.2 and 1.4
        // s join into one with start 1.0 and time 1.4.
        if (pending && k.t - pending->time <= kJoinInterval) {
            pending->time = k.t;
            pending->placement = p;
            continue;
        }
        if (p == (pending ? pending->placement : current)) continue;
        if (pending) edits.appendTransition(*pending, current, aspect);
        pending = PendingChange{k.t, k.t, p};
    }
    if (pending) edits.appendTransition(*pending, current, aspect);

    // A hold pushed too close to the previous keyframe is dropped here without loss, because both
    // carry the same placement.
    if (auto normalized = normalizedKeyframes(edits.keyframes)) edits.keyframes = std::move(*normalized);
    edits.removeRedundantKeyframes();
    return edits;
}

}  // namespace norvale
