#pragma once
// A feed-forward compressor with a downward expander, the levelling stage of the export's
// soundtrack. The level of each short group of frames (the loudest sample of any channel, so
// the channels keep their balance) sets a target gain on a static curve; the gain follows the
// target with the attack time when it falls and the release time when it rises, and moves
// smoothly across each group. No latency: it does not look ahead.
//
// The static curve above the threshold T: "headroom" H is how far above T the output level may
// ever rise. A level d dB over T comes out H·d / (H + d) dB over it, so the curve leaves the
// 1:1 line without a corner at T, squeezes harder the louder the input (2:1 at d = H), and
// approaches T + H for very loud input. A small headroom is a hard, limiter-like curve; a large
// one is gentle. Below the expansion threshold each dB of level becomes `expansionRatio` dB.

#include "export/ProcessingUnit.h"

namespace norvale {

class DynamicsProcessor final : public ProcessingUnit {
public:
    // Parameter ids, as the export sets them.
    enum class Parameter {
        threshold = 0,            // dB, −100 … 20
        headroom = 1,             // dB, 0.1 … 40
        expansionRatio = 2,       // 1 … 50 (1: no expansion)
        expansionThreshold = 3,   // dB, −120 … 0
        attackTime = 4,           // s, 0.0001 … 0.2
        releaseTime = 5,          // s, 0.01 … 3
        overallGain = 6,          // dB, −40 … 40
    };
    enum class ParameterStatus { accepted = 0, unknownParameter = 1, outOfRange = 2 };

    struct Parameters {
        double thresholdDb = -24;
        double headroomDb = 16;
        double expansionRatio = 1;
        double expansionThresholdDb = -100;
        double attackSeconds = 0.05;
        double releaseSeconds = 0.3;
        double overallGainDb = 0;
        friend bool operator==(const Parameters&, const Parameters&) = default;
    };

    DynamicsProcessor() = default;
    explicit DynamicsProcessor(const Parameters& parameters) : m_parameters(parameters) {}

    const Parameters& parameters() const { return m_parameters; }
    // Sets one parameter; anything but `accepted` leaves every parameter as it was. Takes effect
    // from the next block.
    ParameterStatus setParameter(int id, double value);

    // The gain in dB that the static curve gives a steady level (before the overall gain).
    double staticGainDb(double levelDb) const;

    void prepare(double sampleRateHz, int channelCount, int maximumFrames) override;
    void process(std::span<float* const> channels, int frameCount) override;
    double latencySeconds() const override { return 0; }

private:
    void updateCoefficients();

    Parameters m_parameters;
    double m_sampleRateHz = 48000;
    double m_attackCoefficient = 0;    // per group of frames
    double m_releaseCoefficient = 0;
    double m_gainDb = 0;               // smoothed gain of the curve, state between blocks
    double m_appliedGain = 1;          // linear gain at the end of the last group
};

}  // namespace norvale
