#pragma once
// A look-ahead peak limiter: the pre-gain raises or lowers the signal, and no output sample
// goes above the ceiling. The signal is delayed by the attack time so that the gain is already
// down when a peak arrives: for every frame the limiter takes the smallest gain that any frame
// in the attack window needs, lets it rise again with the decay time, and averages it over the
// attack window, which turns each reduction into a smooth ramp that still reaches the needed
// gain in time. Latency: the attack time in whole frames.

#include "export/ProcessingUnit.h"

#include <cstdint>
#include <vector>

namespace norvale {

class PeakLimiter final : public ProcessingUnit {
public:
    struct Parameters {
        double attackSeconds = 0.002;   // the look-ahead
        double decaySeconds = 0.024;
        double preGainDb = 0;           // clamped to kMinimumPreGainDb … kMaximumPreGainDb
        double ceilingDb = 0;           // the highest sample magnitude let through, dBFS
        friend bool operator==(const Parameters&, const Parameters&) = default;
    };
    static constexpr double kMinimumPreGainDb = -40;
    static constexpr double kMaximumPreGainDb = 40;

    explicit PeakLimiter(const Parameters& parameters);

    const Parameters& parameters() const { return m_parameters; }
    int lookAheadFrames() const { return m_lookAhead; }

    void prepare(double sampleRateHz, int channelCount, int maximumFrames) override;
    void process(std::span<float* const> channels, int frameCount) override;
    double latencySeconds() const override;

private:
    Parameters m_parameters;
    double m_sampleRateHz = 0;
    int m_channelCount = 0;
    int m_lookAhead = 0;              // frames of delay
    double m_preGain = 1;             // linear
    double m_ceiling = 1;             // linear
    double m_decayCoefficient = 0;    // per frame

    int64_t m_frame = 0;              // frames taken in so far
    // The delayed input (after pre-gain), m_lookAhead frames per channel, and the gain each
    // delayed frame needs on its own; both rings share m_delayPosition.
    std::vector<float> m_delay;
    std::vector<double> m_delayedNeed;
    int m_delayPosition = 0;
    // The window minimum of the needed gain: frame numbers and gains in increasing gain order,
    // at most m_lookAhead + 1 of them, in a ring of m_minMask + 1 slots.
    std::vector<int64_t> m_minFrames;
    std::vector<double> m_minGains;
    int m_minMask = 0;
    int m_minHead = 0;
    int m_minCount = 0;
    double m_released = 1;            // the window minimum after the decay
    // The moving average of the released gain over m_lookAhead + 1 frames.
    std::vector<double> m_average;
    int m_averagePosition = 0;
    double m_averageSum = 0;
};

}  // namespace norvale
