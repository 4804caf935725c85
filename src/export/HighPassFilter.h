#pragma once
// A second-order Butterworth high pass (12 dB per octave below the cutoff), the levelling
// chain's rumble filter. No latency.

#include "export/BiquadCascade.h"
#include "export/ProcessingUnit.h"

#include <memory>
#include <vector>

namespace norvale {

class HighPassFilter final : public ProcessingUnit {
public:
    explicit HighPassFilter(double cutoffHz);

    double cutoffHz() const { return m_cutoffHz; }

    void prepare(double sampleRateHz, int channelCount, int maximumFrames) override;
    void process(std::span<float* const> channels, int frameCount) override;
    double latencySeconds() const override { return 0; }

private:
    double m_cutoffHz;
    std::unique_ptr<BiquadCascade> m_filter;
    std::vector<std::vector<double>> m_states;   // per channel
};

}  // namespace norvale
