/*
 * Sends samples through the noise suppressor in whole frames and hands back as many as came in.
 * render calls push, which collects a partial frame in m_input and appends each finished frame to
 * m_output, and then reads its share from m_outputRead on. prime puts in the silence that keeps
 * this read within bounds. update changes the strength in place, but for another model it drains
 * the old suppressor through render, swaps it and primes again.
 */
#include "audio/IsolationRenderer.h"

#include <algorithm>
#include <cmath>

namespace norvale {

using platform::MediaTime;
using platform::NoiseSuppressor;

namespace {
constexpr int64_t kFrame = NoiseSuppressor::kFrameSamples;
constexpr int32_t kTimescale = 1'000'000'000;

// One unit is a nanosecond: 480 frames give 10,000,000.
MediaTime framesToTime(int64_t frames) {
    return MediaTime(static_cast<int64_t>(std::llround(static_cast<double>(frames) * kTimescale / IsolationRenderer::kSampleRate)),
                     kTimescale);
}
}  // namespace

QString description(const VoiceIsolationError& error) {
    switch (error.code) {
    case VoiceIsolationError::Code::couldNotStart: return QStringLiteral("Voice isolation couldn’t start: ") + error.reason;
    case VoiceIsolationError::Code::renderFailed:
        return QStringLiteral("Voice isolation stopped rendering (status %1).").arg(error.status);
    case VoiceIsolationError::Code::unavailable:
        return QStringLiteral("This computer doesn’t have the system’s voice isolation audio unit.");
    }
    return {};
}

// NaN has to be tested first, since `!(strength > 0)` is true for it as well and would give 0.
// Small strengths can round down to off: 0.004 gives 0.
int IsolationRenderer::strengthParameter(double strength) {
    if (std::isnan(strength)) return 100;
    if (!(strength > 0)) return 0;   // -inf too
    if (strength >= 1) return 100;   // +inf too
    return static_cast<int>(std::lround(strength * 100));
}

// Each upper bound belongs to its own band: 50 is moderate, 51 is high.
NoiseSuppressor::Level IsolationRenderer::level(int parameter) {
    if (parameter <= 0) return NoiseSuppressor::Level::off;
    if (parameter <= 25) return NoiseSuppressor::Level::low;
    if (parameter <= 50) return NoiseSuppressor::Level::moderate;
    if (parameter <= 75) return NoiseSuppressor::Level::high;
    return NoiseSuppressor::Level::veryHigh;
}

NoiseSuppressor::Tuning IsolationRenderer::tuning(VoiceIsolationModel model) {
    // `voice` also takes out the rumble below speech; `highQualityVoice` keeps the full band.
    return NoiseSuppressor::Tuning{model == VoiceIsolationModel::voice};
}

platform::Expected<std::unique_ptr<IsolationRenderer>, VoiceIsolationError> IsolationRenderer::create(VoiceIsolationModel model,
                                                                                                      double strength) {
    auto suppressor = NoiseSuppressor::create(tuning(model), level(strengthParameter(strength)));
    if (!suppressor) return platform::unexpected(VoiceIsolationError{VoiceIsolationError::Code::unavailable, {}, 0});
    return std::unique_ptr<IsolationRenderer>(new IsolationRenderer(model, std::move(*suppressor)));
}

IsolationRenderer::IsolationRenderer(VoiceIsolationModel model, std::unique_ptr<NoiseSuppressor> suppressor)
    : m_model(model), m_suppressor(std::move(suppressor)), m_frame(static_cast<size_t>(kFrame)) {
    // push never lets m_input grow past one frame, so this reservation is enough for good.
    m_input.reserve(static_cast<size_t>(kFrame));
    prime();
}

IsolationRenderer::~IsolationRenderer() = default;

// Sets up the rule that render relies on: between successful calls, the samples waiting in m_input
// and the unread ones in m_output add up to exactly one frame.
void IsolationRenderer::prime() {
    m_input.clear();
    m_output.assign(static_cast<size_t>(kFrame), 0.0f);
    m_outputRead = 0;
}

int64_t IsolationRenderer::latencyFrames() const { return kFrame + m_suppressor->delayFrames(); }

MediaTime IsolationRenderer::latency() const { return framesToTime(latencyFrames()); }

platform::Expected<void, VoiceIsolationError> IsolationRenderer::update(VoiceIsolationModel model, double strength,
                                                                       const Output& output) {
    const NoiseSuppressor::Level wanted = level(strengthParameter(strength));
    if (model == m_model) {
        // Neither buffer is touched, so the stream goes on without a drain or new silence.
        if (auto ok = m_suppressor->setLevel(wanted); !ok)
            return platform::unexpected(VoiceIsolationError{VoiceIsolationError::Code::couldNotStart, ok.error(), 0});
        return {};
    }
    // The old suppressor still holds the last latencyFrames() samples. Feeding that much silence,
    // timed where the next block was due, pushes them out with times that continue the stream.
    // With no expected time there is nothing to place a tail at, and the step is skipped.
    if (nextInputTime) {
        const MediaTime at = *nextInputTime;
        nextInputTime.reset();
        if (auto ok = render(nullptr, latencyFrames(), at, output); !ok) return ok;
    }
    auto suppressor = NoiseSuppressor::create(tuning(model), wanted);
    if (!suppressor) return platform::unexpected(VoiceIsolationError{VoiceIsolationError::Code::couldNotStart, suppressor.error(), 0});
    // Replaced only once the new suppressor exists, so a failed creation leaves the old model and
    // suppressor in use.
    m_suppressor = std::move(*suppressor);
    m_model = model;
    prime();
    return {};
}

platform::Expected<void, VoiceIsolationError> IsolationRenderer::push(const float* samples, int64_t count) {
    int64_t offset = 0;
    while (offset < count) {
        // Takes no more than completes the current frame: with 480-sample frames and nothing
        // waiting, 1,000 samples go in as 480, 480 and 40, and the last 40 wait for the next call.
        const int64_t take = std::min(count - offset, kFrame - static_cast<int64_t>(m_input.size()));
        if (samples) {
            m_input.insert(m_input.end(), samples + offset, samples + offset + take);
        } else {
            m_input.insert(m_input.end(), static_cast<size_t>(take), 0.0f);
        }
        offset += take;
        if (static_cast<int64_t>(m_input.size()) < kFrame) break;
        if (auto ok = m_suppressor->process(m_input.data(), m_frame.data()); !ok)
            return platform::unexpected(VoiceIsolationError{VoiceIsolationError::Code::renderFailed, {}, -1});
        m_output.insert(m_output.end(), m_frame.begin(), m_frame.end());
        m_input.clear();
    }
    return {};
}

platform::Expected<void, VoiceIsolationError> IsolationRenderer::render(const float* samples, int64_t count,
                                                                       const MediaTime& time, const Output& output) {
    if (count <= 0) return {};
    // With 480-sample frames, a first block of 100 leaves 100 waiting and 380 unread. A block of
    // 400 then completes one frame, leaving 20 waiting and 380 + 480 - 400 = 460 unread, again 480
    // together.
    if (auto ok = push(samples, count); !ok) return ok;
    // As many samples leave as came in: the primed frame covers what waits in m_input.
    const MediaTime shift = latency();
    // 5,000 samples leave as slices of 4,096 and 904. Each slice's time is worked out from its
    // offset in the block, so rounding does not add up.
    for (int64_t offset = 0; offset < count; offset += kSliceFrames) {
        const int64_t n = std::min(count - offset, kSliceFrames);
        const auto first = m_output.begin() + static_cast<std::ptrdiff_t>(m_outputRead);
        std::vector<float> slice(first, first + n);
        // Moves on even without an output function, or the next block would get these samples.
        m_outputRead += static_cast<size_t>(n);
        if (output) output(std::move(slice), time + framesToTime(offset) - shift);
    }
    // Erasing shifts the unread samples to the front, so it waits until four frames have been read
    // instead of happening on each call.
    if (m_outputRead >= static_cast<size_t>(kFrame) * 4) {
        m_output.erase(m_output.begin(), m_output.begin() + static_cast<std::ptrdiff_t>(m_outputRead));
        m_outputRead = 0;
    }
    return {};
}

}  // namespace norvale
