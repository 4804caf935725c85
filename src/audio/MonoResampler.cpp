/*
 * Converts batches of mono samples to 48 kHz and stamps each output block from its batch's time
 * plus the running difference between output and input durations. Batches go through process(),
 * which hands them to convert(); a direct convert() call with null samples flushes the converter
 * at the end. Both paths share the frame counters, which is why the stamps depend on every earlier
 * conversion.
 */
#include "audio/MonoResampler.h"

#include "platform/media/AudioResampler.h"
#include "platform/core/Logger.h"

#include <algorithm>
#include <cmath>

namespace norvale {

using platform::MediaTime;

namespace {

// Each pass has room for 64 input frames more than given (64 × 48,000 = 3,072,000), plus
// 1,024, so a batch normally converts in one pass.
int64_t passCapacity(int64_t inputFrames, double rate) {
    // For 480 frames at 44,100 Hz this is ceil(26,112,000 / 44,100) + 1,024 = 593 + 1,024 = 1,617
    // frames.
    return static_cast<int64_t>(std::ceil((static_cast<double>(inputFrames) * MonoResampler::kOutputSampleRate + 3'072'000.0) / rate)) + 1'024;
}

MediaTime secondsToTime(double seconds) { return MediaTime::fromSeconds(seconds, MonoResampler::kTimescale); }

}  // namespace

MonoResampler::MonoResampler(double inputSampleRate, std::unique_ptr<platform::AudioResampler> converter)
    : m_inputSampleRate(inputSampleRate), m_converter(std::move(converter)) {}

MonoResampler::~MonoResampler() = default;

platform::Expected<std::unique_ptr<MonoResampler>, AudioCaptureError> MonoResampler::create(double inputSampleRate) {
    if (!(inputSampleRate > 0) || !std::isfinite(inputSampleRate)) {
        return platform::unexpected(AudioCaptureError::unsupportedFormat(inputSampleRate));
    }
    if (inputSampleRate == kOutputSampleRate) {
        return std::unique_ptr<MonoResampler>(new MonoResampler(inputSampleRate, nullptr));
    }
    auto converter = platform::AudioResampler::create(inputSampleRate, kOutputSampleRate);
    if (!converter) return platform::unexpected(AudioCaptureError::unsupportedFormat(inputSampleRate));
    return std::unique_ptr<MonoResampler>(new MonoResampler(inputSampleRate, std::move(converter.value())));
}

std::optional<ResampledBlock> MonoResampler::process(const float* samples, int64_t count, const MediaTime& time) {
    // Null is refused here because convert() takes it as the end of the stream.
    if (!samples || count <= 0) return std::nullopt;
    // The pass-through path leaves the frame counters and nextChunkStart() untouched.
    if (!m_converter) return ResampledBlock{std::vector<float>(samples, samples + count), time};
    auto result = convert(samples, count, time);
    m_nextChunkStart = time + secondsToTime(static_cast<double>(count) / m_inputSampleRate);
    return result;
}

std::optional<ResampledBlock> MonoResampler::convert(const float* samples, int64_t count, const MediaTime& time) {
    if (!m_converter) return std::nullopt;
    const bool endOfStream = samples == nullptr;
    const int64_t n = endOfStream ? 0 : std::max<int64_t>(count, 0);
    const int64_t capacity = std::max(passCapacity(n, m_inputSampleRate), m_converter->maximumOutput(n));
    // Must be read before the counters move, since it describes the output due at the start of
    // this batch. After 4,410 frames in at 44,100 Hz and 4,700 out, it is 0.0979 - 0.1, so the
    // next block is stamped about 2.1 ms before its batch.
    const double offset = static_cast<double>(m_outputFrames) / kOutputSampleRate -
                          static_cast<double>(m_inputFrames) / m_inputSampleRate;

    std::vector<float> result;
    std::vector<float> pass(static_cast<size_t>(capacity));
    bool first = true;
    while (true) {
        platform::Expected<int64_t, QString> produced =
            endOfStream ? m_converter->flush(pass.data(), capacity)
                        : m_converter->convert(first ? samples : nullptr, first ? n : 0, pass.data(), capacity);
        // The input is handed over once; later passes give no samples and only collect output that
        // did not fit.
        first = false;
        if (!produced) {
            platform::logError(lcAudio(), QStringLiteral("Sample rate conversion failed: %1").arg(produced.error().isEmpty() ? QStringLiteral("unknown") : produced.error()));
            break;
        }
        result.insert(result.end(), pass.begin(), pass.begin() + *produced);
        // A completely filled buffer may mean more output is waiting, so only a short pass ends
        // the loop.
        if (*produced < capacity) break;
    }
    m_inputFrames += n;
    m_outputFrames += static_cast<int64_t>(result.size());
    if (result.empty()) return std::nullopt;
    return ResampledBlock{std::move(result), time + secondsToTime(offset)};
}

}  // namespace norvale
