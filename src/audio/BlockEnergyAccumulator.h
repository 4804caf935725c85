#pragma once
// Cuts one signal into 0.1 s energy blocks aligned to absolute time, so that a raw block and a
// processed block with the same index cover the same stretch of sound. Used on the processing
// queue by the noise monitor.

#include <cstdint>
#include <optional>
#include <vector>

namespace norvale {

struct EnergyBlock {
    int64_t index = 0;        // floor(block time / 0.1 s)
    double sumOfSquares = 0;
    int64_t frames = 0;
    friend bool operator==(const EnergyBlock&, const EnergyBlock&) = default;
};

struct BlockEnergyAccumulator {
    static constexpr double kBlockSeconds = 0.1;

    std::optional<EnergyBlock> current;

    // Frames in a full block at a rate (4,800 at 48 kHz).
    static int64_t blockLength(double sampleRate);

    // Adds `count` samples whose first sample is at `startTime` seconds, appending every block
    // they complete to `blocks`. A jump in time emits the open block short. Non-finite samples
    // count as silence; a start time that is not finite (or beyond 1e12 s) or a rate not above 0
    // (or above 1e9) adds nothing.
    void add(const float* samples, int64_t count, std::vector<EnergyBlock>& blocks, double startTime,
             double sampleRate);

    friend bool operator==(const BlockEnergyAccumulator&, const BlockEnergyAccumulator&) = default;
};

}  // namespace norvale
