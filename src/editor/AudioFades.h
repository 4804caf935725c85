#pragma once
// Click-free volume automation: every kept segment fades in and out over a few milliseconds,
// and every change of level inside a segment becomes a short linear crossfade centred on the
// change. The curve comes as ramps in media time (for the composition's audio mix) and as ramps
// in samples (for the offline soundtrack); both describe the same curve. Pure functions on
// exact media-time arithmetic; usable from any thread.

#include "platform/core/TimeRange.h"

#include <cstdint>
#include <vector>

namespace norvale::AudioFades {

// 15 ms.
inline constexpr platform::MediaTime kFadeDuration{15, 1000};

struct Level {
    platform::TimeRange range;
    float gain = 1;   // linear
    friend bool operator==(const Level&, const Level&) = default;
};

// Linear from `from` at the range's start to `to` at its end.
struct Ramp {
    float from = 1;
    float to = 1;
    platform::TimeRange range;
    friend bool operator==(const Ramp&, const Ramp&) = default;
};

// Sample s in [start, start + length) is multiplied by from + (to − from) × (s − start) / length.
struct SampleRamp {
    int64_t start = 0;
    int64_t length = 1;
    float from = 1;
    float to = 1;
    friend bool operator==(const SampleRamp&, const SampleRamp&) = default;
};

struct Transition {
    platform::MediaTime start;
    platform::MediaTime end;
    float from = 1;
    float to = 1;
    friend bool operator==(const Transition&, const Transition&) = default;
};

// The ramps of every segment, in the given order.
std::vector<Ramp> ramps(const std::vector<platform::TimeRange>& segments, const std::vector<Level>& levels);
// The same ramps in samples at `sampleRate`; ramps shorter than one sample are dropped.
std::vector<SampleRamp> sampleRamps(const std::vector<platform::TimeRange>& segments, const std::vector<Level>& levels,
                                    double sampleRate);

// Steps of the above, exposed for their tests.
std::vector<Ramp> ramps(const platform::TimeRange& segment, const std::vector<Level>& levels);
float gain(const platform::MediaTime& t, const std::vector<Transition>& transitions, const std::vector<Level>& levels);
std::vector<platform::MediaTime> uniqueSorted(std::vector<platform::MediaTime> times);
// Exactly half of `t`: an odd value doubles the timescale instead of rounding.
platform::MediaTime half(const platform::MediaTime& t);

}  // namespace norvale::AudioFades
