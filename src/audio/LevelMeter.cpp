/*
 * Merges both channels into one set of levels; the held peak is the processed one, and clipping in
 * either shows.
 */
#include "audio/LevelMeter.h"

namespace norvale {

AudioLevels LevelMeter::levels(uint64_t nowNs) const {
    const MeterReading p = processed.reading(nowNs);
    const MeterReading r = raw.reading(nowNs);
    return AudioLevels{p.peak, p.peakHold, p.rms, r.peak, r.rms, p.isClipping || r.isClipping};
}

void LevelMeter::reset() {
    processed.reset();
    raw.reset();
}

}  // namespace norvale
