#pragma once
// Linear PCM, 32-bit float, interleaved or one block per channel, with its format. Copies
// share the samples (reference counted); pieces are cut by copying the frames they keep.

#include <cstdint>
#include <memory>
#include <vector>

namespace norvale::platform {

// The stream description of linear PCM float samples. A format whose rate or channel count is
// not positive has no stream description (it describes nothing a writer could encode).
struct AudioFormat {
    double sampleRateHz = 0;
    int channelCount = 0;
    bool isInterleaved = true;

    bool hasStreamDescription() const { return sampleRateHz > 0 && channelCount > 0; }
    // Bytes of one frame in one buffer: all channels when interleaved, one channel otherwise.
    int bytesPerFrame() const { return static_cast<int>(sizeof(float)) * (isInterleaved ? channelCount : 1); }
    // Packed float PCM; an invalid rate or channel count gives a format without description.
    static AudioFormat float32(double sampleRateHz, int channelCount, bool interleaved = true) {
        return AudioFormat{sampleRateHz, channelCount, interleaved};
    }
    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

class AudioBuffer {
public:
    AudioBuffer() = default;   // empty: no format, no frames
    // `frames` frames of silence.
    static AudioBuffer silence(const AudioFormat& format, int64_t frames);
    // Samples in the format's layout: interleaved frames, or channel blocks one after another.
    static AudioBuffer fromSamples(const AudioFormat& format, std::vector<float> samples);

    const AudioFormat& format() const { return m_format; }
    int64_t frameCount() const { return m_frames; }
    // Null when empty. Planar buffers hold channel c at data() + c * frameCount().
    const float* data() const { return m_samples ? m_samples->data() : nullptr; }
    const float* channel(int c) const;   // planar only
    // Frames [first, last) copied into a new buffer; empty when the range is outside the buffer.
    AudioBuffer slice(int64_t first, int64_t last) const;
    // The sample at (frame, channel), whatever the layout.
    float sample(int64_t frame, int channel) const;

    friend bool operator==(const AudioBuffer& a, const AudioBuffer& b) {
        return a.m_format == b.m_format && a.m_frames == b.m_frames && a.m_samples == b.m_samples;
    }

private:
    AudioFormat m_format;
    int64_t m_frames = 0;
    std::shared_ptr<const std::vector<float>> m_samples;
};

}  // namespace norvale::platform
