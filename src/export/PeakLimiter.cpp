#include "export/PeakLimiter.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace norvale {

PeakLimiter::PeakLimiter(const Parameters& parameters) : m_parameters(parameters) {
    // A value that is not a number would turn every sample into one.
    if (!std::isfinite(m_parameters.preGainDb)) m_parameters.preGainDb = 0;
    if (!std::isfinite(m_parameters.ceilingDb)) m_parameters.ceilingDb = 0;
    m_parameters.preGainDb = std::clamp(m_parameters.preGainDb, kMinimumPreGainDb, kMaximumPreGainDb);
    m_parameters.attackSeconds = std::max(0.0, m_parameters.attackSeconds);
    m_parameters.decaySeconds = std::max(0.0, m_parameters.decaySeconds);
}

double PeakLimiter::latencySeconds() const {
    return m_sampleRateHz > 0 ? m_lookAhead / m_sampleRateHz : 0;
}

void PeakLimiter::prepare(double sampleRateHz, int channelCount, int /*maximumFrames*/) {
    m_sampleRateHz = sampleRateHz;
    m_channelCount = channelCount;
    m_lookAhead = static_cast<int>(std::max(0.0, std::round(m_parameters.attackSeconds * sampleRateHz)));
    m_preGain = std::pow(10.0, m_parameters.preGainDb / 20);
    m_ceiling = std::pow(10.0, m_parameters.ceilingDb / 20);
    const double decayFrames = m_parameters.decaySeconds * sampleRateHz;
    m_decayCoefficient = decayFrames > 0 ? std::exp(-1 / decayFrames) : 0;

    m_frame = 0;
    m_delay.assign(static_cast<std::size_t>(m_lookAhead) * channelCount, 0.0f);
    m_delayedNeed.assign(m_lookAhead, 1.0);
    m_delayPosition = 0;
    // A power-of-two ring, so positions wrap with a mask instead of a division per frame.
    std::size_t capacity = 1;
    while (capacity < static_cast<std::size_t>(m_lookAhead) + 1) capacity *= 2;
    m_minMask = static_cast<int>(capacity - 1);
    m_minFrames.assign(capacity, 0);
    m_minGains.assign(capacity, 1.0);
    m_minHead = 0;
    m_minCount = 0;
    m_released = 1;
    m_average.assign(m_lookAhead + 1, 1.0);
    m_averagePosition = 0;
    m_averageSum = m_lookAhead + 1;
}

void PeakLimiter::process(std::span<float* const> channels, int frameCount) {
    assert(static_cast<int>(channels.size()) == m_channelCount);
    // The state lives in locals for the loop: stores through the channel pointers could alias
    // the members, and the compiler would reload them every frame.
    const int window = m_lookAhead + 1;
    const int mask = m_minMask;
    const double preGain = m_preGain, ceiling = m_ceiling, decay = m_decayCoefficient;
    int64_t* const minFrames = m_minFrames.data();
    double* const minGains = m_minGains.data();
    double* const average = m_average.data();
    double* const delayedNeed = m_delayedNeed.data();
    float* const delay = m_delay.data();
    int minHead = m_minHead, minCount = m_minCount, averagePosition = m_averagePosition;
    int delayPosition = m_delayPosition;
    double released = m_released, averageSum = m_averageSum;
    int64_t frame = m_frame;

    for (int i = 0; i < frameCount; ++i, ++frame) {
        // The gain this frame needs on its own, from the samples as the delay line keeps them.
        double peak = 0;
        for (float* channel : channels)
            peak = std::max(peak, static_cast<double>(std::fabs(static_cast<float>(channel[i] * preGain))));
        const double need = peak > ceiling ? ceiling / peak : 1.0;

        // Smallest need among the last `window` frames (a monotonic queue: amortised O(1)).
        while (minCount > 0 && minGains[(minHead + minCount - 1) & mask] >= need) --minCount;
        const int slot = (minHead + minCount) & mask;
        minFrames[slot] = frame;
        minGains[slot] = need;
        ++minCount;
        if (minFrames[minHead] <= frame - window) {
            minHead = (minHead + 1) & mask;
            --minCount;
        }
        const double minimum = minGains[minHead];

        // Falls at once, rises with the decay time: never above the minimum, so never too loud.
        released = minimum < released ? minimum : minimum + (released - minimum) * decay;

        // The average over the window of values that each cover the frame leaving the delay line
        // is no larger than what that frame needs.
        averageSum += released - average[averagePosition];
        average[averagePosition] = released;
        if (++averagePosition == window) {
            averagePosition = 0;
            // Resum once per window so rounding never accumulates.
            averageSum = 0;
            for (int k = 0; k < window; ++k) averageSum += average[k];
        }
        double gain = averageSum / window;

        if (m_lookAhead == 0) {
            gain = std::min(gain, need);
            for (float* channel : channels)
                channel[i] = static_cast<float>(static_cast<float>(channel[i] * preGain) * gain);
        } else {
            gain = std::min(gain, delayedNeed[delayPosition]);
            delayedNeed[delayPosition] = need;
            for (int c = 0; c < m_channelCount; ++c) {
                float& delayed = delay[static_cast<std::size_t>(c) * m_lookAhead + delayPosition];
                const float out = static_cast<float>(delayed * gain);
                delayed = static_cast<float>(channels[c][i] * preGain);
                channels[c][i] = out;
            }
            if (++delayPosition == m_lookAhead) delayPosition = 0;
        }
    }

    m_minHead = minHead;
    m_minCount = minCount;
    m_averagePosition = averagePosition;
    m_delayPosition = delayPosition;
    m_released = released;
    m_averageSum = averageSum;
    m_frame = frame;
}

}  // namespace norvale
