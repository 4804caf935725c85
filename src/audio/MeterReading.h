#pragma once
// One meter reading in dBFS, and its 64-bit packed form that a MeterChannel publishes
// atomically: three signed 16-bit counts of hundredths of a dB and a clipping bit.

#include <cstdint>

namespace norvale {

struct MeterReading {
    static constexpr float kSilentDb = -160.0f;
    static constexpr float kLoudestDb = 20.0f;   // the largest level the packed form holds

    float peak = kSilentDb;
    float peakHold = kSilentDb;
    float rms = kSilentDb;
    bool isClipping = false;

    static constexpr MeterReading silent() { return MeterReading{}; }
    friend bool operator==(const MeterReading&, const MeterReading&) = default;
};

uint64_t packMeterReading(const MeterReading& reading);
MeterReading unpackMeterReading(uint64_t packed);

}  // namespace norvale
