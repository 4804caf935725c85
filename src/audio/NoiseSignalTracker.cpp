/*
 * Compares the mean squares of a raw and processed block pair to get the momentary attenuation,
 * then smooths it and both mean squares exponentially.
 */
#include "audio/NoiseSignalTracker.h"

#include <algorithm>
#include <cmath>

namespace norvale {

namespace {

constexpr double kEpsilon = 1e-10;
// 1 - e^(-0.1 / tau): first-order smoothing at one update per 0.1 s block.
constexpr double kAttenuationFactor = 0.09516258196404048;   // tau = 1 s
constexpr double kMeanSquareFactor = 0.28346868942621073;    // tau = 0.3 s

double meanSquare(const EnergyBlock& block) {
    return block.frames > 0 ? block.sumOfSquares / static_cast<double>(block.frames) : 0.0;
}

void smooth(std::optional<double>& value, double target) {
    // The first value is taken as it is, so the average does not have to climb from zero.
    value = value ? *value + (target - *value) * kMeanSquareFactor : target;
}

}  // namespace

void NoiseSignalTracker::update(const EnergyBlock& raw, const EnergyBlock& processed, double floorDb) {
    const double rawMS = meanSquare(raw);
    const double procMS = meanSquare(processed);
    double instant = 0;
    // A raw block at or below the floor counts as 0 dB, letting the attenuation decay in silence.
    // Mean squares of 0.01 and 0.0001 give 20 dB, which moves an attenuation of 0 to about 1.9.
    if (raw.frames > 0 && 10 * std::log10(std::max(rawMS, kEpsilon)) > floorDb) {
        instant = std::clamp(10 * std::log10((rawMS + kEpsilon) / (procMS + kEpsilon)), -20.0, 80.0);
    }
    attenuation += (instant - attenuation) * kAttenuationFactor;
    smooth(rawMeanSquare, rawMS);
    smooth(processedMeanSquare, procMS);
}

}  // namespace norvale
