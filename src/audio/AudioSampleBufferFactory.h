#pragma once
// Makes the platform sample buffers that a take's audio track receives from 48 kHz mono float
// blocks of the microphone. Used on the audio processing queue.

#include "platform/media/AudioBuffer.h"
#include "platform/core/Expected.h"
#include "platform/core/MediaTime.h"
#include "platform/media/SampleBuffer.h"

#include <QString>

#include <cstdint>

namespace norvale {

struct AudioSampleBufferError {
    enum class Code { invalidFormat, noFrames, invalidTime };
    Code code = Code::noFrames;
    friend bool operator==(const AudioSampleBufferError&, const AudioSampleBufferError&) = default;
};

QString description(const AudioSampleBufferError& error);

class AudioSampleBufferFactory {
public:
    // 48,000 Hz linear PCM, 32-bit float, packed, one channel.
    static platform::AudioFormat recordingFormat();

    explicit AudioSampleBufferFactory(platform::AudioFormat format = recordingFormat());
    AudioSampleBufferFactory(const AudioSampleBufferFactory&) = delete;
    AudioSampleBufferFactory& operator=(const AudioSampleBufferFactory&) = delete;

    const platform::AudioFormat& formatDescription() const { return m_format; }

    // A buffer holding a copy of `frames` samples, presented at `time`.
    platform::Expected<platform::SampleBuffer, AudioSampleBufferError> makeSampleBuffer(
        const float* samples, int64_t frames, const platform::MediaTime& time) const;

private:
    const platform::AudioFormat m_format;
};

}  // namespace norvale
