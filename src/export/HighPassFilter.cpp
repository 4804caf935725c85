/*
 * Filters each channel in place through one shared high-pass section, with a separate running
 * state per channel; prepare builds both and must come before process.
 */
#include "export/HighPassFilter.h"

#include <cassert>

namespace norvale {

HighPassFilter::HighPassFilter(double cutoffHz) : m_cutoffHz(cutoffHz) {}

void HighPassFilter::prepare(double sampleRateHz, int channelCount, int /*maximumFrames*/) {
    m_filter = std::make_unique<BiquadCascade>(
        std::vector<BiquadCascade::Section>{BiquadCascade::butterworthHighPass(m_cutoffHz, sampleRateHz)});
    // Preparing again resets the states to zero, so nothing carries over from earlier audio.
    m_states.assign(channelCount, std::vector<double>(m_filter->stateLength(), 0.0));
}

void HighPassFilter::process(std::span<float* const> channels, int frameCount) {
    assert(m_filter && channels.size() == m_states.size());
    for (std::size_t c = 0; c < channels.size(); ++c) {
        std::span<float> samples(channels[c], static_cast<std::size_t>(frameCount));
        m_filter->run(samples, samples, m_states[c]);
    }
}

}  // namespace norvale
