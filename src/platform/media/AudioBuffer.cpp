/*
 * Builds PCM buffers and reads single samples, channel blocks and frame ranges from them.
 * silence() and slice() both end in fromSamples(), the one place that works out a frame count, so
 * count and sample layout stay in step. The samples sit behind a shared pointer to const, so a
 * slice is a new buffer and never a view.
 */
#include "platform/media/AudioBuffer.h"

#include <algorithm>

namespace norvale::platform {

AudioBuffer AudioBuffer::silence(const AudioFormat& format, int64_t frames) {
    const int channels = std::max(format.channelCount, 0);
    return fromSamples(format, std::vector<float>(static_cast<size_t>(std::max<int64_t>(frames, 0) * channels), 0.0f));
}

AudioBuffer AudioBuffer::fromSamples(const AudioFormat& format, std::vector<float> samples) {
    AudioBuffer buffer;
    buffer.m_format = format;
    const int channels = format.channelCount;
    // Integer division leaves a trailing partial frame out of the count: 7 samples in 2 channels
    // give 3 frames.
    buffer.m_frames = channels > 0 ? static_cast<int64_t>(samples.size()) / channels : 0;
    buffer.m_samples = std::make_shared<const std::vector<float>>(std::move(samples));
    return buffer;
}

const float* AudioBuffer::channel(int c) const {
    if (!m_samples || m_format.isInterleaved || c < 0 || c >= m_format.channelCount) return nullptr;
    return m_samples->data() + static_cast<size_t>(c) * static_cast<size_t>(m_frames);
}

float AudioBuffer::sample(int64_t frame, int channel) const {
    if (!m_samples || frame < 0 || frame >= m_frames || channel < 0 || channel >= m_format.channelCount) return 0.0f;
    if (m_format.isInterleaved) return (*m_samples)[static_cast<size_t>(frame * m_format.channelCount + channel)];
    return (*m_samples)[static_cast<size_t>(channel * m_frames + frame)];
}

AudioBuffer AudioBuffer::slice(int64_t first, int64_t last) const {
    first = std::clamp<int64_t>(first, 0, m_frames);
    // Clamping against `first` turns a reversed range into an empty one. With 10 frames, slice(8,
    // 20) keeps frames 8 and 9.
    last = std::clamp<int64_t>(last, first, m_frames);
    const int channels = m_format.channelCount;
    std::vector<float> out;
    if (!m_samples || channels <= 0) return fromSamples(m_format, {});
    out.reserve(static_cast<size_t>((last - first) * channels));
    if (m_format.isInterleaved) {
        out.insert(out.end(), m_samples->begin() + first * channels, m_samples->begin() + last * channels);
    } else {
        for (int c = 0; c < channels; ++c) {
            // Planar input stays planar: slice(2, 5) of two 10-frame channels copies samples 2 to
            // 4, then 12 to 14.
            const auto base = m_samples->begin() + c * m_frames;
            out.insert(out.end(), base + first, base + last);
        }
    }
    return fromSamples(m_format, std::move(out));
}

}  // namespace norvale::platform
