/*
 * Builds volume curves as linear ramps from kept segments and level ranges. For one segment,
 * ramps() clips the levels, finds the times where the gain changes, lays a Transition around each,
 * and evaluates level gain times fade envelope at every bend of the curve; neighbouring bends then
 * bound a ramp. sampleRamps() rounds the result to sample positions. A stretch that ramps() leaves
 * uncovered inside a segment has gain 1.
 */
#include "editor/AudioFades.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace norvale::AudioFades {

using platform::MediaTime;
using platform::TimeRange;

namespace {

// The denominator must not be zero: gain() tests for a transition with length first, and ramps()
// returns early for an empty segment.
float quotient(const MediaTime& numerator, const MediaTime& denominator) {
    return static_cast<float>(numerator.seconds() / denominator.seconds());
}

// The gain of the first level with start < t <= end, else 1.
float gainBefore(const MediaTime& t, const std::vector<Level>& levels) {
    // With levels 0 to 2 s at 0.5 and 2 to 4 s at 0.8, t = 2 s gives 0.5 here and 0.8 in
    // gainAfter().
    for (const Level& l : levels)
        if (l.range.start < t && t <= l.range.end()) return l.gain;
    return 1;
}

// The gain of the first level with start <= t < end, else 1.
float gainAfter(const MediaTime& t, const std::vector<Level>& levels) {
    for (const Level& l : levels)
        if (l.range.containsTime(t)) return l.gain;
    return 1;
}

// Neighbouring ramps share a boundary time, which rounds to the same sample for both, so they meet
// without gap or overlap.
int64_t sampleAt(const MediaTime& t, double sampleRate) {
    return static_cast<int64_t>(std::round(t.seconds() * sampleRate));
}

}  // namespace

MediaTime half(const MediaTime& t) {
    if (!t.isNumeric()) return t;
    if (t.value % 2 == 0) return MediaTime(t.value / 2, t.timescale);
    // 15/1000 becomes 15/2000. The test keeps the doubled timescale within 32 bits.
    if (t.timescale <= std::numeric_limits<int32_t>::max() / 2) return MediaTime(t.value, t.timescale * 2);
    return t.multipliedByRatio(1, 2);
}

std::vector<MediaTime> uniqueSorted(std::vector<MediaTime> times) {
    std::stable_sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

float gain(const MediaTime& t, const std::vector<Transition>& transitions, const std::vector<Level>& levels) {
    for (const Transition& tr : transitions) {
        // Both ends count, so where two transitions touch the earlier one answers; its `to` equals
        // the next one's `from`, as the gain is constant between changes.
        if (!(tr.start <= t && t <= tr.end)) continue;
        if (tr.end > tr.start) return tr.from + (tr.to - tr.from) * quotient(t - tr.start, tr.end - tr.start);
        break;
    }
    for (const Level& l : levels)
        if (l.range.containsTime(t)) return l.gain;
    return 1;
}

std::vector<Ramp> ramps(const TimeRange& segment, const std::vector<Level>& levels) {
    std::vector<Ramp> out;
    const MediaTime s0 = segment.start;
    const MediaTime s1 = segment.end();
    const MediaTime d = segment.duration;
    if (!segment.isValid() || !(d > MediaTime::zero())) return out;
    // Halving keeps the two fades from overlapping: a 10 ms segment rises for 5 ms and falls for 5
    // ms.
    const MediaTime r = platform::min(kFadeDuration, half(d));

    std::vector<Level> clipped;
    for (const Level& l : levels) {
        const TimeRange i = l.range.intersection(segment);
        if (i.isValid() && i.duration > MediaTime::zero()) clipped.push_back(Level{i, l.gain});
    }
    // Lookups take the first match, so among overlapping levels the earliest start wins, and equal
    // starts keep the caller's order.
    std::stable_sort(clipped.begin(), clipped.end(),
                     [](const Level& a, const Level& b) { return a.range.start < b.range.start; });

    std::vector<MediaTime> edges;
    for (const Level& l : clipped) {
        edges.push_back(l.range.start);
        edges.push_back(l.range.end());
    }
    std::vector<MediaTime> changes;
    for (const MediaTime& t : uniqueSorted(edges))
        if (s0 < t && t < s1 && gainBefore(t, clipped) != gainAfter(t, clipped)) changes.push_back(t);

    const MediaTime h = half(kFadeDuration);
    std::vector<Transition> transitions;
    for (size_t i = 0; i < changes.size(); ++i) {
        const MediaTime c = changes[i];
        const MediaTime p = i == 0 ? s0 : changes[i - 1];
        const MediaTime n = i + 1 == changes.size() ? s1 : changes[i + 1];
        // At most 7.5 ms to each side, and no further than halfway to the next change or segment
        // end, so transitions may touch but not overlap. Changes at 100 and 104 ms in a long
        // segment get 2 ms each side.
        const MediaTime halfLength = platform::min(h, platform::min(half(c - p), half(n - c)));
        transitions.push_back(Transition{c - halfLength, c + halfLength, gainBefore(c, clipped), gainAfter(c, clipped)});
    }

    std::vector<MediaTime> bounds{s0, s0 + r, s1 - r, s1};
    for (const Transition& t : transitions) {
        bounds.push_back(t.start);
        bounds.push_back(t.end);
    }
    bounds = uniqueSorted(std::move(bounds));

    // Zero at both segment ends and 1 between the fades; 3 ms into a long segment it is 3/15 =
    // 0.2.
    const auto envelope = [&](const MediaTime& t) {
        const float rise = quotient(t - s0, r);
        const float fall = quotient(s1 - t, r);
        return std::min({1.0f, rise, fall});
    };
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        const MediaTime a = bounds[i];
        const MediaTime b = bounds[i + 1];
        const float from = gain(a, transitions, clipped) * envelope(a);
        const float to = gain(b, transitions, clipped) * envelope(b);
        // Only a constant 1 can be left out; a constant 0.5 still needs its ramp from 0.5 to 0.5.
        if (from == 1.0f && to == 1.0f) continue;
        out.push_back(Ramp{from, to, TimeRange::fromStartEnd(a, b)});
    }
    return out;
}

std::vector<Ramp> ramps(const std::vector<TimeRange>& segments, const std::vector<Level>& levels) {
    std::vector<Ramp> out;
    for (const TimeRange& s : segments) {
        const auto one = ramps(s, levels);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

std::vector<SampleRamp> sampleRamps(const std::vector<TimeRange>& segments, const std::vector<Level>& levels,
                                    double sampleRate) {
    std::vector<SampleRamp> out;
    for (const Ramp& r : ramps(segments, levels)) {
        const int64_t start = sampleAt(r.range.start, sampleRate);
        const int64_t end = sampleAt(r.range.end(), sampleRate);
        // At 48000 samples a second a 15 ms fade from 0 has length 720. Equal ends would give
        // length 0, by which the ramp formula divides.
        if (start < end) out.push_back(SampleRamp{start, end - start, r.from, r.to});
    }
    return out;
}

}  // namespace norvale::AudioFades
