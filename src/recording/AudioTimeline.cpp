/*
 * Compares each buffer's start with the track end computed from a running frame count, then
 * advances that count by what the returned placement will put in the file.
 */
#include "recording/AudioTimeline.h"

#include <cmath>

namespace norvale {

using platform::MediaTime;

std::optional<MediaTime> AudioTimeline::nextStart() const {
    if (!origin) return std::nullopt;
    return *origin + MediaTime(framesPlaced, static_cast<int32_t>(std::round(sampleRate)));
}

AudioTimeline::Placement AudioTimeline::place(MediaTime start, int64_t n, double rate) {
    if (n <= 0 || !(rate > 0)) return Placement::covered();
    if (!origin) {
        origin = start;
        sampleRate = rate;
        framesPlaced = n;
        return Placement::continuous();
    }
    const double d = (start - *nextStart()).seconds();
    if (d > kToleranceSeconds) {
        // At 48 kHz, a buffer 0.05 s late gives k = 2400, so the count grows by 2400 silent frames
        // plus n.
        const auto k = static_cast<int64_t>(std::round(sampleRate * d));
        framesPlaced += n + k;
        return Placement::gap(k);
    }
    if (d < -kToleranceSeconds) {
        const auto k = static_cast<int64_t>(std::round(sampleRate * -d));
        // With k = 2400, a 1024-frame buffer leaves the count alone, while a 4800-frame one adds
        // 2400.
        if (n - k <= 0) return Placement::covered();
        framesPlaced += n - k;
        return Placement::overlap(k);
    }
    framesPlaced += n;
    return Placement::continuous();
}

}  // namespace norvale
