#pragma once
// One timed sample: a video frame (a pixel buffer) or a run of audio frames (an audio buffer),
// with its presentation time on the host clock. A value: copies share the pixels or samples, so
// a copy with new timing costs no pixel copy.

#include "platform/media/AudioBuffer.h"
#include "platform/core/MediaTime.h"
#include "platform/media/PixelBuffer.h"

#include <optional>

namespace norvale::platform {

enum class MediaType { video, audio };

class SampleBuffer {
public:
    SampleBuffer() = default;   // empty: no data, invalid time
    static SampleBuffer video(PixelBuffer pixels, MediaTime presentationTime, MediaTime duration = MediaTime::invalid());
    static SampleBuffer audio(AudioBuffer samples, MediaTime presentationTime);

    bool isEmpty() const { return m_pixels.isNull() && !m_hasAudio; }
    MediaType mediaType() const { return m_hasAudio ? MediaType::audio : MediaType::video; }
    MediaTime presentationTime() const { return m_presentationTime; }
    MediaTime duration() const { return m_duration; }
    // Frames of an audio buffer; 1 for a video frame; 0 when empty.
    int64_t numSamples() const;
    // The audio format; none for video and for audio without a stream description.
    std::optional<AudioFormat> audioFormat() const;
    const PixelBuffer& pixelBuffer() const { return m_pixels; }
    const AudioBuffer& audioBuffer() const { return m_audio; }

    // The same data at another presentation time (duration kept unless given).
    SampleBuffer withPresentationTime(MediaTime time, MediaTime duration = MediaTime::invalid()) const;

    friend bool operator==(const SampleBuffer&, const SampleBuffer&) = default;

private:
    PixelBuffer m_pixels;
    AudioBuffer m_audio;
    bool m_hasAudio = false;
    MediaTime m_presentationTime;
    MediaTime m_duration;
};

}  // namespace norvale::platform
