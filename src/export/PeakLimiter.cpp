#include "export/PeakLimiter.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace norvale {

PeakLimiter::PeakLimiter(const Parameters& parameters) : m_parameters(parameters) {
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
    m_minFrames.assign(m_lookAhead + 1, 0);
    m_minGains.assign(m_lookAhead + 1, 1.0);
    m_minHead = 0;
    m_minCount = 0;
    m_released = 1;
    m_average.assign(m_lookAhead + 1, 1.0);
    m_averagePosition = 0;
    m_averageSum = m_lookAhead + 1;
}

void PeakLimiter::process(std::span<float* const> channels, int frameCount) {
    assert(static_cast<int>(channels.size()) == m_channelCount);
    const int window = m_lookAhead + 1;
    for (int i = 0; i < frameCount; ++i) {
        // The gain this frame needs on its own, from the samples as the delay line keeps them.
        double peak = 0;
        for (float* channel : channels)
            peak = std::max(peak, static_cast<double>(std::fabs(static_cast<float>(channel[i] * m_preGain))));
        const double need = peak > m_ceiling ? m_ceiling / peak : 1.0;

        // Smallest need among the last `window` frames (a monotonic queue: amortised O(1)).
        while (m_minCount > 0) {
            const int back = (m_minHead + m_minCount - 1) % window;
            if (m_minGains[back] < need) break;
            --m_minCount;
        }
        const int slot = (m_minHead + m_minCount) % window;
        m_minFrames[slot] = m_frame;
        m_minGains[slot] = need;
        ++m_minCount;
        if (m_minFrames[m_minHead] <= m_frame - window) {
            m_minHead = (m_minHead + 1) % window;
            --m_minCount;
        }
        const double minimum = m_minGains[m_minHead];

        // Falls at once, rises with the decay time: never above the minimum, so never too loud.
        m_released = minimum < m_released ? minimum : minimum + (m_released - minimum) * m_decayCoefficient;

        // The average over the window of values that each cover the frame leaving the delay line
        // is no larger than what that frame needs.
        m_averageSum += m_released - m_average[m_averagePosition];
        m_average[m_averagePosition] = m_released;
        if (++m_averagePosition == window) {
            m_averagePosition = 0;
            // Resum once per window so rounding never accumulates.
            m_averageSum = 0;
            for (double v : m_average) m_averageSum += v;
        }
        double gain = m_averageSum / window;

        if (m_lookAhead == 0) {
            gain = std::min(gain, need);
            for (float* channel : channels)
                channel[i] = static_cast<float>(static_cast<float>(channel[i] * m_preGain) * gain);
        } else {
            gain = std::min(gain, m_delayedNeed[m_delayPosition]);
            m_delayedNeed[m_delayPosition] = need;
            for (int c = 0; c < m_channelCount; ++c) {
                float& delayed = m_delay[static_cast<std::size_t>(c) * m_lookAhead + m_delayPosition];
                const float out = static_cast<float>(delayed * gain);
                delayed = static_cast<float>(channels[c][i] * m_preGain);
                channels[c][i] = out;
            }
            if (++m_delayPosition == m_lookAhead) m_delayPosition = 0;
        }
        ++m_frame;
    }
}

}  // namespace norvale
