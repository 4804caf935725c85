/*
 * Measures how much of a new block repeats time already covered and extends the covered end in the
 * same call, so blocks must be offered once each, in delivery order.
 */
#include "audio/SampleTimeline.h"

#include <algorithm>
#include <cmath>

namespace norvale {

using platform::MediaTime;

namespace {
constexpr int32_t kNanosecondTimescale = 1'000'000'000;
}

const MediaTime& SampleTimeline::overlapTolerance() {
    static const MediaTime tolerance(1, 1'000);
    return tolerance;
}

int64_t SampleTimeline::overlap(const MediaTime& start, int64_t frames, double sampleRate) {
    frames = std::max<int64_t>(frames, 0);
    if (!start.isNumeric() || !(sampleRate > 0) || !std::isfinite(sampleRate)) return frames;
    const MediaTime blockEnd =
        start + MediaTime::fromSeconds(static_cast<double>(frames) / sampleRate, kNanosecondTimescale);
    if (!end) {
        end = blockEnd;
        return 0;
    }
    const MediaTime oldEnd = *end;
    // The later end wins, so a short block inside covered time cannot pull it back.
    end = platform::max(oldEnd, blockEnd);
    const MediaTime overlap = oldEnd - start;
    if (overlap <= overlapTolerance()) return 0;
    // Exact nanoseconds, so that 10 ms at 48 kHz is 480 frames, not 481.
    const double overlapFrames = sampleRate * static_cast<double>(overlap.nanoseconds()) / 1e9;
    // Rounding up also drops a partly covered frame: 2.51 ms at 48 kHz is 120.48 frames, so 121
    // go. The 9e18 cap keeps the cast within int64_t.
    return std::min<int64_t>(frames, static_cast<int64_t>(std::ceil(std::min(overlapFrames, 9e18))));
}

}  // namespace norvale
