/*
 * Checks a block of mono samples and copies it into a platform sample buffer with its time. The
 * format, the frames and the time are tested in that order, and the first that fails decides the
 * error returned. The format is fixed at construction, so a factory made with an unfit one refuses
 * every block.
 */
#include "audio/AudioSampleBufferFactory.h"

#include <vector>

namespace norvale {

QString description(const AudioSampleBufferError& error) {
    switch (error.code) {
    case AudioSampleBufferError::Code::invalidFormat: return QStringLiteral("The audio format has no stream description.");
    case AudioSampleBufferError::Code::noFrames: return QStringLiteral("The audio block has no frames.");
    case AudioSampleBufferError::Code::invalidTime: return QStringLiteral("The audio block has no valid time.");
    }
    return {};
}

platform::AudioFormat AudioSampleBufferFactory::recordingFormat() { return platform::AudioFormat::float32(48'000, 1); }

AudioSampleBufferFactory::AudioSampleBufferFactory(platform::AudioFormat format) : m_format(format) {}

platform::Expected<platform::SampleBuffer, AudioSampleBufferError> AudioSampleBufferFactory::makeSampleBuffer(
    const float* samples, int64_t frames, const platform::MediaTime& time) const {
    using Code = AudioSampleBufferError::Code;
    // The samples are a single run of floats, which fits one channel only.
    if (!m_format.hasStreamDescription() || m_format.channelCount != 1) {
        return platform::unexpected(AudioSampleBufferError{Code::invalidFormat});
    }
    if (!samples || frames <= 0) return platform::unexpected(AudioSampleBufferError{Code::noFrames});
    if (!time.isNumeric()) return platform::unexpected(AudioSampleBufferError{Code::invalidTime});
    // Copied, so the caller's samples need to live only until this call returns.
    return platform::SampleBuffer::audio(
        platform::AudioBuffer::fromSamples(m_format, std::vector<float>(samples, samples + frames)), time);
}

}  // namespace norvale
