/*
 * Packs three levels and a clipping bit into one 64-bit word and reads them back. Each level takes
 * its own 16-bit lane, and the clipping bit sits at bit 48, above them.
 */
#include "audio/MeterReading.h"

#include <algorithm>
#include <cmath>

namespace norvale {

namespace {

uint64_t packLevel(float level) {
    int32_t hundredths = -16'000;
    if (std::isfinite(level) && level > MeterReading::kSilentDb) {
        hundredths = static_cast<int32_t>(std::lround(static_cast<double>(std::min(level, MeterReading::kLoudestDb)) * 100.0));
    }
    // Going through uint16_t before widening keeps a negative level's sign bits out of the lanes
    // above: -12.34 dB becomes -1234, stored as 64302. NaN, either infinity and levels at or below
    // the silent level pack as -16000.
    return static_cast<uint16_t>(static_cast<int16_t>(hundredths));
}

float unpackLevel(uint64_t packed, int shift) {
    return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(packed >> shift))) / 100.0f;
}

}  // namespace

uint64_t packMeterReading(const MeterReading& reading) {
    return packLevel(reading.peak) | (packLevel(reading.peakHold) << 16) | (packLevel(reading.rms) << 32) |
           (uint64_t{reading.isClipping} << 48);
}

MeterReading unpackMeterReading(uint64_t packed) {
    return MeterReading{unpackLevel(packed, 0), unpackLevel(packed, 16), unpackLevel(packed, 32), ((packed >> 48) & 1u) != 0};
}

}  // namespace norvale
