// Measures ten minutes of 48 kHz stereo (loudness and true peak) with LoudnessAnalyzer and with
// libebur128 on the same samples, and prints both times, their real-time factors and the ratio;
// then runs the same audio through the export's two offline chains (levelling: high pass and
// dynamics; gain: peak limiter) and prints their real-time factors.
// Build it in Release; the figures of a sanitizer or debug build say nothing.

#include "export/DynamicsProcessor.h"
#include "export/HighPassFilter.h"
#include "export/LoudnessAnalyzer.h"
#include "export/OfflineChain.h"

#include <ebur128.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

namespace {

constexpr double kRate = 48000;
constexpr int kChannels = 2;
constexpr std::size_t kBlockFrames = 4096;      // the soundtrack renderer's block
constexpr int kRepeats = 10;                     // of one minute of programme
constexpr std::size_t kMinuteFrames = 60 * 48000;

using Clock = std::chrono::steady_clock;

// Noise with a moving tone and pauses, so the filters, the gates and the interpolator all work.
std::vector<std::vector<float>> programme() {
    std::vector<std::vector<float>> out(kChannels, std::vector<float>(kMinuteFrames));
    uint32_t state = 12345;
    for (std::size_t i = 0; i < kMinuteFrames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const bool pause = static_cast<int>(t) % 7 == 6;
        for (int c = 0; c < kChannels; ++c) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const double noise = static_cast<double>(state) / 4294967296.0 - 0.5;
            const double tone = std::sin(2 * M_PI * (200 + 50 * t) * t + c);
            out[c][i] = pause ? 0.0f : static_cast<float>(0.3 * tone + 0.2 * noise);
        }
    }
    return out;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
    const auto minute = programme();
    std::vector<float> interleaved(kMinuteFrames * kChannels);
    for (std::size_t i = 0; i < kMinuteFrames; ++i)
        for (int c = 0; c < kChannels; ++c) interleaved[i * kChannels + c] = minute[c][i];
    const double audioSeconds = kRepeats * static_cast<double>(kMinuteFrames) / kRate;

    // Ours: planar blocks, as the renderer hands them over.
    const auto oursStart = Clock::now();
    norvale::LoudnessAnalyzer analyzer(kRate, kChannels);
    for (int r = 0; r < kRepeats; ++r) {
        for (std::size_t first = 0; first < kMinuteFrames; first += kBlockFrames) {
            const std::size_t n = std::min(kBlockFrames, kMinuteFrames - first);
            const std::span<const float> channels[kChannels] = {{minute[0].data() + first, n},
                                                                {minute[1].data() + first, n}};
            analyzer.process(channels);
        }
    }
    const auto measurement = analyzer.measurement();
    const double ours = seconds(Clock::now() - oursStart);

    // libebur128: interleaved blocks, its native layout, so it pays no conversion.
    const auto peerStart = Clock::now();
    ebur128_state* st = ebur128_init(kChannels, static_cast<unsigned long>(kRate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    for (int r = 0; r < kRepeats; ++r) {
        for (std::size_t first = 0; first < kMinuteFrames; first += kBlockFrames) {
            const std::size_t n = std::min(kBlockFrames, kMinuteFrames - first);
            ebur128_add_frames_float(st, interleaved.data() + first * kChannels, n);
        }
    }
    double peerLoudness = 0, peerPeak = 0;
    ebur128_loudness_global(st, &peerLoudness);
    for (int c = 0; c < kChannels; ++c) {
        double p = 0;
        ebur128_true_peak(st, c, &p);
        peerPeak = std::max(peerPeak, p);
    }
    ebur128_destroy(&st);
    const double peer = seconds(Clock::now() - peerStart);

    std::printf("audio: %.0f s of %.0f Hz stereo in blocks of %zu frames\n", audioSeconds, kRate, kBlockFrames);
    std::printf("LoudnessAnalyzer: %.3f s (%.0fx real time)  %.2f LUFS  %.2f dBTP\n", ours, audioSeconds / ours,
                measurement.integratedLoudness.value_or(-INFINITY), measurement.truePeak);
    std::printf("libebur128:       %.3f s (%.0fx real time)  %.2f LUFS  %.2f dBTP\n", peer, audioSeconds / peer,
                peerLoudness, peerPeak > 0 ? 20 * std::log10(peerPeak) : -INFINITY);
    std::printf("ratio (libebur128 time / ours): %.2f\n", peer / ours);

    auto runChain = [&](const char* name, norvale::OfflineChain::Units units) {
        auto chain = norvale::OfflineChain::make(std::move(units), norvale::platform::AudioFormat::float32(kRate, kChannels, false));
        if (!chain) {
            std::printf("%s: %s\n", name, qPrintable(chain.error()));
            return;
        }
        double checksum = 0;
        const auto start = Clock::now();
        for (int r = 0; r < kRepeats; ++r) {
            for (std::size_t first = 0; first < kMinuteFrames; first += kBlockFrames) {
                const std::size_t n = std::min(kBlockFrames, kMinuteFrames - first);
                const std::span<const float> feed[kChannels] = {{minute[0].data() + first, n}, {minute[1].data() + first, n}};
                auto out = (*chain)->render(feed, static_cast<int>(n));
                if (out && *out) checksum += (**out)[0][0];
            }
        }
        const double elapsed = seconds(Clock::now() - start);
        std::printf("%s: %.3f s (%.0fx real time)  [checksum %.3f]\n", name, elapsed, audioSeconds / elapsed, checksum);
    };
    norvale::OfflineChain::Units levelling;
    levelling.push_back(std::make_unique<norvale::HighPassFilter>(80));
    levelling.push_back(std::make_unique<norvale::DynamicsProcessor>());
    runChain("levelling chain (80 Hz high pass, dynamics)", std::move(levelling));
    norvale::OfflineChain::Units gain;
    gain.push_back(norvale::OfflineChain::makeLimiter(12));
    runChain("gain chain (peak limiter, +12 dB)", std::move(gain));
    return 0;
}
