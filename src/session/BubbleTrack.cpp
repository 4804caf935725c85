/*
 * Builds a playable bubble track from recorded entries and answers what the bubble looks like at a
 * given time. Keyframes are sorted first, then the fades are derived from them and the starting
 * visibility, so a change to either calls for new fades. A query takes its opacity from the fades,
 * and its centre, size and framing from the edits if there are some, else from the keyframes. Both
 * binary searches rely on ascending times.
 */
#include "session/BubbleTrack.h"

#include <algorithm>
#include <cmath>

namespace norvale {

namespace {

double fadeOpacity(const BubbleTrack::Fade& fade, double t) {
    // Expects t at or after the start. A fade from 0.4 to 1 stands at 0.8 after 0.06 seconds and
    // stays at 1 from 0.09 on.
    const double p = (t - fade.start) / BubbleTrack::kFadeSeconds;
    return fade.from < fade.to ? std::min(fade.from + p, fade.to) : std::max(fade.from - p, fade.to);
}

}  // namespace

BubbleTrack BubbleTrack::fromRecords(const std::vector<BubbleTrackRecord>& records) {
    BubbleTrack track;
    bool haveStyle = false;
    for (const BubbleTrackRecord& record : records) {
        if (const BubbleStyle* s = record.styleIf()) {
            if (!haveStyle) track.style = *s;
            haveStyle = true;
        } else if (const BubbleKeyframe* k = record.keyframeIf()) {
            track.keyframes.push_back(*k);
        }
    }
    // Keyframes with equal times keep their recorded order, which lets the later one win in
    // state().
    std::stable_sort(track.keyframes.begin(), track.keyframes.end(),
                     [](const BubbleKeyframe& a, const BubbleKeyframe& b) { return a.t < b.t; });
    track.fades = makeFades(track.style.visible, track.keyframes);
    return track;
}

std::vector<BubbleTrack::Fade> BubbleTrack::makeFades(bool initiallyVisible, const std::vector<BubbleKeyframe>& keyframes) {
    std::vector<Fade> fades;
    bool visible = initiallyVisible;
    for (const BubbleKeyframe& k : keyframes) {
        if (k.visible == visible) continue;
        // A change during a running fade starts from the opacity reached so far, which avoids a
        // jump: hidden at 10 and shown again at 10.03, the bubble fades in from 0.8.
        const double from = fades.empty() ? (visible ? 1 : 0) : fadeOpacity(fades.back(), k.t);
        fades.push_back({k.t, from, k.visible ? 1.0 : 0.0});
        visible = k.visible;
    }
    return fades;
}

BubbleTrack BubbleTrack::withEdits(std::optional<BubbleEdits> newEdits) const {
    BubbleTrack track = *this;
    // The copied fades remain valid because they depend only on the style and keyframes; passing
    // no edits brings the recorded movement back.
    track.edits = std::move(newEdits);
    return track;
}

double BubbleTrack::opacity(double t) const {
    // The last fade starting at or before t (the last of equal starts).
    const auto after = std::upper_bound(fades.begin(), fades.end(), t, [](double x, const Fade& f) { return x < f.start; });
    // Before the first fade there is no element to step back to, so the starting visibility
    // decides. NaN needs its own test, as it compares false with every start and would select the
    // last fade.
    if (std::isnan(t) || after == fades.begin()) return style.visible ? 1 : 0;
    return fadeOpacity(*(after - 1), t);
}

BubbleState BubbleTrack::state(double t) const {
    BubbleState state;
    state.opacity = opacity(t);
    // Edits replace the recorded placement only; the opacity set above still follows the recorded
    // visibility.
    if (edits) {
        const BubblePlacement p = edits->placement(t);
        state.center = p.center;
        state.size = p.size;
        state.framing = p.framing;
        return state;
    }
    const auto after = std::isnan(t) ? keyframes.begin()
                                     : std::upper_bound(keyframes.begin(), keyframes.end(), t,
                                                        [](double x, const BubbleKeyframe& k) { return x < k.t; });
    if (after == keyframes.begin()) {
        state.center = style.center;
        state.size = style.size;
        state.framing = style.framing;
        return state;
    }
    const BubbleKeyframe& k0 = *(after - 1);
    // The search guarantees k0.t <= t < after->t, so the division below never has a zero divisor.
    // Keyframes at 1.00 and 1.04 give f = 0.25 at 1.01. Across a wider gap the bubble rests at k0
    // and jumps when the next keyframe is due.
    if (after != keyframes.end() && after->t - k0.t <= kInterpolationWindow) {
        const BubbleKeyframe& k1 = *after;
        const double f = (t - k0.t) / (k1.t - k0.t);
        state.center = {k0.center.x + f * (k1.center.x - k0.center.x), k0.center.y + f * (k1.center.y - k0.center.y)};
        state.size = k0.size + (k1.size - k0.size) * f;
        state.framing = k0.framing.interpolated(k1.framing, f);
        return state;
    }
    state.center = k0.center;
    state.size = k0.size;
    state.framing = k0.framing;
    return state;
}

}  // namespace norvale
