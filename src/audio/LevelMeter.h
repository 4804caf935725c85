#pragma once
// The microphone's two meter channels: `processed` (written on the processing queue) and `raw`
// (written on the real-time thread). Readers on any thread combine them into AudioLevels.

#include "audio/AudioLevels.h"
#include "audio/MeterChannel.h"

#include <cstdint>

namespace norvale {

class LevelMeter {
public:
    LevelMeter() = default;
    LevelMeter(const LevelMeter&) = delete;
    LevelMeter& operator=(const LevelMeter&) = delete;

    MeterChannel processed;
    MeterChannel raw;

    // Both channels read at the same host time.
    AudioLevels levels(uint64_t nowNs) const;
    // Only after both writers have stopped.
    void reset();
};

}  // namespace norvale
