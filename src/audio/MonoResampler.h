#pragma once
// Converts one microphone generation's mono audio from the device rate to 48 kHz 32-bit float,
// keeping each output block on the input's host-clock timeline: the converter's running
// output-versus-input offset is applied to each batch, so consecutive outputs join without a
// gap even when the converter holds samples back. A 48 kHz input passes through unchanged.
// Used only on the audio processing queue.

#include "audio/AudioCaptureError.h"
#include "platform/core/Expected.h"
#include "platform/core/MediaTime.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace norvale {

namespace platform { class AudioResampler; }

struct ResampledBlock {
    std::vector<float> samples;   // 48 kHz mono
    platform::MediaTime time;     // of the first sample
    friend bool operator==(const ResampledBlock&, const ResampledBlock&) = default;
};

class MonoResampler {
public:
    static constexpr double kOutputSampleRate = 48'000;
    static constexpr int32_t kTimescale = 1'000'000'000;

    // Fails with unsupportedFormat for a rate that is not above 0 or that the converter
    // cannot take.
    static platform::Expected<std::unique_ptr<MonoResampler>, AudioCaptureError> create(double inputSampleRate);
    ~MonoResampler();
    MonoResampler(const MonoResampler&) = delete;
    MonoResampler& operator=(const MonoResampler&) = delete;

    // A batch of input samples whose first is at `time`; none when nothing came out.
    std::optional<ResampledBlock> process(const float* samples, int64_t count, const platform::MediaTime& time);
    // One conversion; null samples end the stream and return what the converter still holds.
    std::optional<ResampledBlock> convert(const float* samples, int64_t count, const platform::MediaTime& time);

    double inputSampleRate() const { return m_inputSampleRate; }
    // False for a 48 kHz input, which passes through.
    bool converts() const { return m_converter != nullptr; }
    int64_t inputFrames() const { return m_inputFrames; }
    int64_t outputFrames() const { return m_outputFrames; }
    // The end of the last batch converted: where the next one is expected to start.
    const std::optional<platform::MediaTime>& nextChunkStart() const { return m_nextChunkStart; }

private:
    MonoResampler(double inputSampleRate, std::unique_ptr<platform::AudioResampler> converter);

    const double m_inputSampleRate;
    std::unique_ptr<platform::AudioResampler> m_converter;
    int64_t m_inputFrames = 0;
    int64_t m_outputFrames = 0;
    std::optional<platform::MediaTime> m_nextChunkStart;
};

}  // namespace norvale
