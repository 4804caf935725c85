/*
 * Builds timed samples as plain values: each factory fills an empty sample, and the flag that
 * audio() sets decides whether later queries look at the samples or the pixels.
 */
#include "platform/media/SampleBuffer.h"

namespace norvale::platform {

SampleBuffer SampleBuffer::video(PixelBuffer pixels, MediaTime presentationTime, MediaTime duration) {
    SampleBuffer s;
    s.m_pixels = std::move(pixels);
    s.m_presentationTime = presentationTime;
    s.m_duration = duration;
    return s;
}

SampleBuffer SampleBuffer::audio(AudioBuffer samples, MediaTime presentationTime) {
    SampleBuffer s;
    s.m_audio = std::move(samples);
    s.m_hasAudio = true;
    s.m_presentationTime = presentationTime;
    const AudioFormat& f = s.m_audio.format();
    // The rate becomes a 32-bit timescale, so 1024 frames at 48000 Hz last 1024/48000 s; a rate
    // too large for the cast, or no stream description, leaves the duration at its default.
    if (f.hasStreamDescription() && f.sampleRateHz <= 2147483647.0)
        s.m_duration = MediaTime(s.m_audio.frameCount(), static_cast<int32_t>(f.sampleRateHz));
    return s;
}

int64_t SampleBuffer::numSamples() const {
    if (m_hasAudio) return m_audio.frameCount();
    return m_pixels.isNull() ? 0 : 1;
}

std::optional<AudioFormat> SampleBuffer::audioFormat() const {
    if (!m_hasAudio || !m_audio.format().hasStreamDescription()) return std::nullopt;
    return m_audio.format();
}

SampleBuffer SampleBuffer::withPresentationTime(MediaTime time, MediaTime duration) const {
    SampleBuffer s = *this;
    s.m_presentationTime = time;
    // An invalid duration means keep the old one, so this call cannot clear it.
    if (duration.isValid()) s.m_duration = duration;
    return s;
}

}  // namespace norvale::platform
