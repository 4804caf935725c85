/*
 * Changes the rate and channel count of interleaved float audio through one libswresample context.
 * create() checks its arguments and initialises the context before it hands out an object. The
 * caller can then size its output with maximumOutput(), feed convert() and end the stream with
 * flush(). The context holds filter history and pending output between calls, so the pieces of one
 * stream must pass through the same object in order.
 */
#include "platform/media/AudioResampler.h"
#include "platform/media/FFmpegHandles.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace norvale::platform {

namespace {


QString errorText(int code) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

// A longer windowed-sinc filter than the default: flat pass band and steep cut-off, for the
// microphone's quality rather than speed.
constexpr int kFilterSize = 64;
// Bounds both sides in create() and sizes the placeholder array in convert().
constexpr int kMaxChannels = 8;

}  // namespace

struct AudioResampler::Private {
    SwrPtr context;
    int inputChannels = 1;
};

AudioResampler::AudioResampler(std::unique_ptr<Private> p) : d(std::move(p)) {}
AudioResampler::~AudioResampler() = default;

Expected<std::unique_ptr<AudioResampler>, QString> AudioResampler::create(double inputRateHz, double outputRateHz,
                                                                         int inputChannels, int outputChannels) {
    // NaN would pass all the comparisons, hence the finiteness test. The upper bound lets the
    // rounded rates fit an int.
    if (!std::isfinite(inputRateHz) || !std::isfinite(outputRateHz) || inputRateHz < 1 || outputRateHz < 1 ||
        inputRateHz > INT_MAX || outputRateHz > INT_MAX) {
        return unexpected(QStringLiteral("Invalid sample rate"));
    }
    if (inputChannels < 1 || inputChannels > kMaxChannels || outputChannels < 1 || outputChannels > kMaxChannels)
        return unexpected(QStringLiteral("Invalid channel count"));
    const int in = static_cast<int>(std::lround(inputRateHz));
    const int out = static_cast<int>(std::lround(outputRateHz));
    AVChannelLayout inLayout;
    AVChannelLayout outLayout;
    av_channel_layout_default(&inLayout, inputChannels);
    av_channel_layout_default(&outLayout, outputChannels);
    SwrContext* raw = nullptr;
    int status = swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_FLT, out, &inLayout, AV_SAMPLE_FMT_FLT, in, 0, nullptr);
    SwrPtr context(raw);
    if (status < 0 || !context) return unexpected(errorText(status < 0 ? status : AVERROR(ENOMEM)));
    // Options and the matrix take effect in swr_init(), so both must be set before it.
    av_opt_set_int(context.get(), "filter_size", kFilterSize, 0);
    if (inputChannels == 1 && outputChannels > 1) {
        // The library's own mix lowers a centre channel by 3 dB on each side.
        std::vector<double> matrix(static_cast<size_t>(outputChannels), 1.0);
        // The matrix has one row per output and one column per input, hence the stride of 1. From
        // mono to stereo it is {1, 1}: a sample of 0.5 comes out as 0.5 on both sides.
        if ((status = swr_set_matrix(context.get(), matrix.data(), 1)) < 0) return unexpected(errorText(status));
    }
    if ((status = swr_init(context.get())) < 0) return unexpected(errorText(status));
    auto p = std::make_unique<Private>();
    p->context = std::move(context);
    p->inputChannels = inputChannels;
    return std::unique_ptr<AudioResampler>(new AudioResampler(std::move(p)));
}

// An upper bound, not the exact count: it includes what the context still holds from earlier
// input. The cap keeps the argument within int, and a library error gives 0.
int64_t AudioResampler::maximumOutput(int64_t inputFrames) const {
    const int n = swr_get_out_samples(d->context.get(), static_cast<int>(std::min<int64_t>(inputFrames, INT_MAX / 2)));
    return n < 0 ? 0 : n;
}

Expected<int64_t, QString> AudioResampler::convert(const float* input, int64_t count, float* out, int64_t capacity) {
    // A null input array would end the stream; an empty, non-null one only drains.
    static const float kNothing[kMaxChannels] = {};
    const auto* inData = reinterpret_cast<const uint8_t*>(count > 0 ? input : kNothing);
    auto* outData = reinterpret_cast<uint8_t*>(out);
    // Counts are frames per channel, and interleaved data needs just one plane pointer per side.
    // Output that does not fit in `capacity` stays in the context, and a later call with a count
    // of 0 can fetch it.
    const int n = swr_convert(d->context.get(), &outData, static_cast<int>(std::min<int64_t>(capacity, INT_MAX)),
                              &inData, static_cast<int>(std::clamp<int64_t>(count, 0, INT_MAX)));
    if (n < 0) return unexpected(errorText(n));
    return int64_t{n};
}

Expected<int64_t, QString> AudioResampler::flush(float* out, int64_t capacity) {
    auto* outData = reinterpret_cast<uint8_t*>(out);
    // The null input marks the end of the stream and releases the tail the filter was holding
    // back. If `capacity` is too small for it, the rest stays for further calls, until one returns
    // 0.
    const int n = swr_convert(d->context.get(), &outData, static_cast<int>(std::min<int64_t>(capacity, INT_MAX)), nullptr, 0);
    if (n < 0) return unexpected(errorText(n));
    return int64_t{n};
}

}  // namespace norvale::platform
