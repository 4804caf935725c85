#pragma once
// Converts interleaved 32-bit float audio from one sample rate and channel count to another
// with libswresample at a high-quality setting (mono by default). Mono going to stereo is
// copied into both channels at full level, as a player plays a mono track on two speakers.
// Output is aligned with the input: the first output sample belongs to the first input sample,
// and what the filter still holds comes out at `flush`. Counts are in frames. Not thread safe;
// one owner uses it on one queue.

#include "platform/core/Expected.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace norvale::platform {

class AudioResampler {
public:
    // Rates are rounded to whole hertz; a rate below 1 Hz or not finite fails, and so does a
    // channel count outside 1…8.
    static Expected<std::unique_ptr<AudioResampler>, QString> create(double inputRateHz, double outputRateHz,
                                                                     int inputChannels = 1, int outputChannels = 1);
    ~AudioResampler();
    AudioResampler(const AudioResampler&) = delete;
    AudioResampler& operator=(const AudioResampler&) = delete;

    // Upper bound of the frames the next `convert` with `inputFrames` input (or `flush`, with 0)
    // can produce.
    int64_t maximumOutput(int64_t inputFrames) const;
    // Converts `count` frames (0 drains what is ready without ending the stream) into `out`
    // (room for `capacity` frames); returns the frames written, or the library's error text.
    Expected<int64_t, QString> convert(const float* input, int64_t count, float* out, int64_t capacity);
    // Ends the stream: writes what the filter still holds; call again while it fills `out`.
    Expected<int64_t, QString> flush(float* out, int64_t capacity);

private:
    struct Private;
    explicit AudioResampler(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

}  // namespace norvale::platform
