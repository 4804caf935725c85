/*
 * Runs 480-sample mono frames through a WebRTC module and gives its output the same delay at each
 * level. The first request for a tuning sends a probe signal through a throwaway module and finds
 * the delay by cross-correlation; create() then builds a fresh module and a delay line of that
 * length. process() copies the cleaned input, runs the module, and hands out either the module's
 * result or the delay line's. The module and the delay line carry state from frame to frame, so
 * frames must come in stream order.
 */
#include "platform/sound/NoiseSuppressor.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

namespace norvale::platform {

namespace {

using Apm = std::unique_ptr<webrtc::AudioProcessing>;

// The module keeps running at `off`, so that level needs a setting too and gets the mildest.
// Moving between `off` and `low` therefore changes nothing inside the module, just which samples
// process() hands out.
webrtc::NoiseSuppression::Level moduleLevel(NoiseSuppressor::Level level) {
    switch (level) {
    case NoiseSuppressor::Level::off:
    case NoiseSuppressor::Level::low: return webrtc::NoiseSuppression::kLow;
    case NoiseSuppressor::Level::moderate: return webrtc::NoiseSuppression::kModerate;
    case NoiseSuppressor::Level::high: return webrtc::NoiseSuppression::kHigh;
    case NoiseSuppressor::Level::veryHigh: return webrtc::NoiseSuppression::kVeryHigh;
    }
    return webrtc::NoiseSuppression::kLow;
}

// Both the measurement and the real instance get their module here, so the delay is found on the
// same configuration, level aside.
Expected<Apm, QString> makeModule(NoiseSuppressor::Tuning tuning, NoiseSuppressor::Level level) {
    Apm apm(webrtc::AudioProcessing::Create());
    if (!apm) return unexpected(QStringLiteral("The audio processing module could not be created"));
    if (apm->noise_suppression()->Enable(true) != webrtc::AudioProcessing::kNoError ||
        apm->noise_suppression()->set_level(moduleLevel(level)) != webrtc::AudioProcessing::kNoError ||
        apm->high_pass_filter()->Enable(tuning.highPass) != webrtc::AudioProcessing::kNoError) {
        return unexpected(QStringLiteral("Noise suppression could not be enabled"));
    }
    return apm;
}

Expected<void, QString> run(webrtc::AudioProcessing& apm, const float* input, float* output) {
    // ProcessStream takes an array of channel pointers, so mono is an array of one. It works on 10
    // ms at the config's rate, which is the 480 samples of one frame.
    const float* src[] = {input};
    float* dest[] = {output};
    const webrtc::StreamConfig config(NoiseSuppressor::kSampleRateHz, 1);
    const int status = apm.ProcessStream(src, config, config, dest);
    if (status != webrtc::AudioProcessing::kNoError)
        return unexpected(QStringLiteral("Noise suppression failed with status %1").arg(status));
    return {};
}

// A loud, broadband test signal with an uneven envelope (so the suppressor keeps most of it):
// noise bursts of changing length and level from a fixed generator.
std::vector<float> probeSignal(int frames) {
    std::vector<float> signal(static_cast<size_t>(frames) * NoiseSuppressor::kFrameSamples);
    uint32_t state = 12345;
    for (size_t i = 0; i < signal.size(); ++i) {
        // Unsigned arithmetic wraps at 32 bits, and the seed is fixed, so each measurement uses
        // the same signal.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly: 0 gives -1, 2^23 gives 0, and the largest value
        // stays just below 1.
        const float white = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f;
        const double t = static_cast<double>(i) / NoiseSuppressor::kSampleRateHz;
        // The negative half of each 3.3 Hz cycle is cut to silence, and the slower factor swings
        // between 0.2 and 1, so the bursts differ in level.
        const double envelope = std::max(0.0, std::sin(2 * M_PI * 3.3 * t)) * (0.6 + 0.4 * std::sin(2 * M_PI * 0.7 * t));
        signal[i] = static_cast<float>(0.5 * envelope) * white;
    }
    return signal;
}

// Measured at `low`, and create() uses the result for whichever level it is given.
Expected<int64_t, QString> measure(NoiseSuppressor::Tuning tuning) {
    auto apm = makeModule(tuning, NoiseSuppressor::Level::low);
    if (!apm) return unexpected(apm.error());
    constexpr int kFrames = 100;   // one second
    const std::vector<float> input = probeSignal(kFrames);
    std::vector<float> output(input.size());
    for (int f = 0; f < kFrames; ++f) {
        const size_t at = static_cast<size_t>(f) * NoiseSuppressor::kFrameSamples;
        if (auto ok = run(**apm, input.data() + at, output.data() + at); !ok) return unexpected(ok.error());
    }
    // The lag at which the output matches the input best, over the second half (the
    // suppressor has settled by then).
    constexpr int64_t kMaximumLag = 2 * NoiseSuppressor::kFrameSamples;
    const int64_t from = static_cast<int64_t>(input.size()) / 2;
    // Leaves room for the largest lag: with 48000 samples, i runs from 24000 to 47039, and 47039 +
    // 960 = 47999 is the last output sample.
    const int64_t to = static_cast<int64_t>(input.size()) - kMaximumLag;
    int64_t bestLag = 0;
    double best = -1;
    for (int64_t lag = 0; lag <= kMaximumLag; ++lag) {
        double sum = 0;
        for (int64_t i = from; i < to; ++i) sum += static_cast<double>(input[static_cast<size_t>(i)]) * output[static_cast<size_t>(i + lag)];
        // Strictly greater, so the smallest of equal lags wins. A silent output sums to 0, which
        // beats the initial -1 and is then caught by the check after the loop.
        if (sum > best) {
            best = sum;
            bestLag = lag;
        }
    }
    if (best <= 0) return unexpected(QStringLiteral("Noise suppression passed nothing of its test signal"));
    return bestLag;
}

}  // namespace

struct NoiseSuppressor::Private {
    Apm apm;
    std::vector<float> delayLine;   // the last delayFrames inputs, for `off`
    size_t delayPosition = 0;
    std::array<float, kFrameSamples> input{};
    std::array<float, kFrameSamples> processed{};
};

NoiseSuppressor::NoiseSuppressor(std::unique_ptr<Private> p, Tuning tuning, Level level, int64_t delayFrames)
    : d(std::move(p)), m_tuning(tuning), m_level(level), m_delayFrames(delayFrames) {}
NoiseSuppressor::~NoiseSuppressor() = default;

Expected<int64_t, QString> NoiseSuppressor::measuredDelayFrames(Tuning tuning) {
    static std::mutex mutex;
    static std::map<bool, int64_t> measured;
    // Held through the measurement too, so threads that ask at the same time wait for one result
    // instead of each running the probe.
    std::lock_guard lock(mutex);
    if (auto it = measured.find(tuning.highPass); it != measured.end()) return it->second;
    auto delay = measure(tuning);
    // A failure isn't remembered, so the next call measures again.
    if (!delay) return unexpected(delay.error());
    measured[tuning.highPass] = *delay;
    return *delay;
}

Expected<std::unique_ptr<NoiseSuppressor>, QString> NoiseSuppressor::create(Tuning tuning, Level level) {
    auto delay = measuredDelayFrames(tuning);
    if (!delay) return unexpected(delay.error());
    auto apm = makeModule(tuning, level);
    if (!apm) return unexpected(apm.error());
    auto p = std::make_unique<Private>();
    p->apm = std::move(*apm);
    // Zeros, so a start at `off` gives silence for the length of the delay. A delay of 0 leaves
    // the line empty, which process() checks before taking a remainder by its size.
    p->delayLine.assign(static_cast<size_t>(*delay), 0.0f);
    return std::unique_ptr<NoiseSuppressor>(new NoiseSuppressor(std::move(p), tuning, level, *delay));
}

Expected<void, QString> NoiseSuppressor::setLevel(Level level) {
    if (level == m_level) return {};
    if (d->apm->noise_suppression()->set_level(moduleLevel(level)) != webrtc::AudioProcessing::kNoError)
        return unexpected(QStringLiteral("Noise suppression could not change its level"));
    // Changed after the module has accepted, so a failure leaves the old level in force.
    m_level = level;
    return {};
}

Expected<void, QString> NoiseSuppressor::process(const float* input, float* output) {
    // The module expects finite samples in -1...1.
    for (int i = 0; i < kFrameSamples; ++i) {
        const float v = input[i];
        // NaN and infinities become silence; clamp alone would let NaN through. Reading the whole
        // frame into this copy first is also what allows `output` to be the same array as `input`.
        d->input[static_cast<size_t>(i)] = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
    }
    // The module always runs, also at `off`, so that its noise estimate is current when the
    // level goes up again.
    if (auto ok = run(*d->apm, d->input.data(), d->processed.data()); !ok) return ok;
    if (m_level != Level::off) {
        if (!d->delayLine.empty()) {
            // Keep the delay line filled for a later switch to `off`.
            for (int i = 0; i < kFrameSamples; ++i) {
                d->delayLine[d->delayPosition] = d->input[static_cast<size_t>(i)];
                d->delayPosition = (d->delayPosition + 1) % d->delayLine.size();
            }
        }
        std::copy(d->processed.begin(), d->processed.end(), output);
        return {};
    }
    for (int i = 0; i < kFrameSamples; ++i) {
        const float in = d->input[static_cast<size_t>(i)];
        if (d->delayLine.empty()) {
            output[i] = in;
            continue;
        }
        // The slot at delayPosition holds the oldest sample: it goes out and the new one takes its
        // place. With a delay of 3, a fresh line and inputs a, b, c, d, the output is 0, 0, 0, a.
        output[i] = d->delayLine[d->delayPosition];
        d->delayLine[d->delayPosition] = in;
        d->delayPosition = (d->delayPosition + 1) % d->delayLine.size();
    }
    return {};
}

}  // namespace norvale::platform
