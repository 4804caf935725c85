/*
 * Measures a peak level for each group of up to 16 frames, turns it into a target gain on the
 * static curve, smooths that gain in dB and multiplies the group by a linear ramp towards the
 * result. The smoothed gain and the last applied linear gain carry over between groups and blocks,
 * so prepare comes before the first block and resets both. Changing a parameter recomputes the
 * smoothing coefficients but keeps this history.
 */
#include "export/DynamicsProcessor.h"

#include <algorithm>
#include <cmath>

namespace norvale {

namespace {

// Frames that share one level measurement; the gain is interpolated across them, so the control
// rate costs one logarithm and one power per group rather than per sample.
constexpr int kGroupFrames = 16;
// Levels below this count as this (silence has no level in dB).
constexpr double kFloorDb = -200;

struct Range {
    double low, high;
};
// Indexed by parameter id, so the order must follow the Parameter enum; both bounds are inclusive.
constexpr Range kRanges[] = {
    {-100, 20}, {0.1, 40}, {1, 50}, {-120, 0}, {0.0001, 0.2}, {0.01, 3}, {-40, 40},
};

// The share of the distance to the target that is left after `frames`: 16 frames at 48 kHz with
// 0.05 s give exp(-16/2400), about 0.993.
double smoothingCoefficient(double seconds, double frames, double sampleRateHz) {
    return std::exp(-frames / (seconds * sampleRateHz));
}

}  // namespace

DynamicsProcessor::ParameterStatus DynamicsProcessor::setParameter(int id, double value) {
    if (id < 0 || id >= static_cast<int>(std::size(kRanges))) return ParameterStatus::unknownParameter;
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    if (!(value >= kRanges[id].low && value <= kRanges[id].high)) return ParameterStatus::outOfRange;
    switch (static_cast<Parameter>(id)) {
    case Parameter::threshold: m_parameters.thresholdDb = value; break;
    case Parameter::headroom: m_parameters.headroomDb = value; break;
    case Parameter::expansionRatio: m_parameters.expansionRatio = value; break;
    case Parameter::expansionThreshold: m_parameters.expansionThresholdDb = value; break;
    case Parameter::attackTime: m_parameters.attackSeconds = value; break;
    case Parameter::releaseTime: m_parameters.releaseSeconds = value; break;
    case Parameter::overallGain: m_parameters.overallGainDb = value; break;
    }
    updateCoefficients();
    return ParameterStatus::accepted;
}

double DynamicsProcessor::staticGainDb(double levelDb) const {
    const Parameters& p = m_parameters;
    double gain = 0;
    const double over = levelDb - p.thresholdDb;
    // With T = -24 and H = 16, a level of -8 is 16 over: the gain is -256/32 = -8 dB and the
    // output lands at -16.
    if (over > 0) gain -= over * over / (p.headroomDb + over);   // output over T: H·d/(H+d)
    // At ratio 3, a level 10 dB under the expansion threshold gets -20 dB more and comes out 30 dB
    // under it.
    if (levelDb < p.expansionThresholdDb) gain += (levelDb - p.expansionThresholdDb) * (p.expansionRatio - 1);
    return std::max(gain, kFloorDb);
}

void DynamicsProcessor::prepare(double sampleRateHz, int /*channelCount*/, int /*maximumFrames*/) {
    m_sampleRateHz = sampleRateHz;
    m_gainDb = 0;
    // Starting at the overall gain keeps the first group from ramping up or down from unity.
    m_appliedGain = std::pow(10.0, m_parameters.overallGainDb / 20);
    updateCoefficients();
}

void DynamicsProcessor::updateCoefficients() {
    m_attackCoefficient = smoothingCoefficient(m_parameters.attackSeconds, kGroupFrames, m_sampleRateHz);
    m_releaseCoefficient = smoothingCoefficient(m_parameters.releaseSeconds, kGroupFrames, m_sampleRateHz);
}

void DynamicsProcessor::process(std::span<float* const> channels, int frameCount) {
    const double makeUpDb = m_parameters.overallGainDb;
    for (int first = 0; first < frameCount; first += kGroupFrames) {
        const int n = std::min(kGroupFrames, frameCount - first);
        float peak = 0;
        for (float* channel : channels) {
            for (int i = 0; i < n; ++i) {
                const float a = std::fabs(channel[first + i]);
                peak = a > peak ? a : peak;
            }
        }
        const double levelDb = peak > 0 ? std::max(20 * std::log10(static_cast<double>(peak)), kFloorDb) : kFloorDb;
        const double target = staticGainDb(levelDb);
        double coefficient = target < m_gainDb ? m_attackCoefficient : m_releaseCoefficient;
        // A short last group moves the gain by its share of a whole group's step.
        if (n != kGroupFrames) coefficient = std::pow(coefficient, static_cast<double>(n) / kGroupFrames);
        m_gainDb = target + (m_gainDb - target) * coefficient;

        const double next = std::pow(10.0, (m_gainDb + makeUpDb) / 20);
        // The ramp reaches `next` exactly on the group's last frame, where the following group
        // picks it up without a jump.
        const double step = (next - m_appliedGain) / n;
        for (float* channel : channels) {
            float* x = channel + first;
            for (int i = 0; i < n; ++i) x[i] = static_cast<float>(x[i] * (m_appliedGain + step * (i + 1)));
        }
        m_appliedGain = next;
    }
}

}  // namespace norvale
