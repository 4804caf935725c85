#pragma once
// Smoothed measures over the paired raw and processed energy blocks: how much the voice
// isolation takes away (attenuation, time constant 1 s) and the two mean squares (0.3 s).

#include "audio/BlockEnergyAccumulator.h"

#include <optional>

namespace norvale {

struct NoiseSignalTracker {
    double attenuation = 0;                     // dB
    std::optional<double> rawMeanSquare;
    std::optional<double> processedMeanSquare;

    // One update per block pair; `floorDb` is the raw signal's running noise floor.
    void update(const EnergyBlock& raw, const EnergyBlock& processed, double floorDb);

    friend bool operator==(const NoiseSignalTracker&, const NoiseSignalTracker&) = default;
};

}  // namespace norvale
