/*
 * Makes and edits repeatable test audio held as one float vector per channel. The generators turn
 * seconds into a rounded frame count and return signals with equally long channels, which the
 * other functions can join, scale or view. Nothing is shared between calls, so the same arguments
 * give the same samples.
 */
#include "export/support/TestSignals.h"

#include <cmath>

namespace norvale::test {

Planar sine(double frequencyHz, double amplitude, double seconds, int channels,
            std::vector<int> toneChannels, double phaseRad, double sampleRateHz) {
    const auto frames = static_cast<std::size_t>(std::llround(seconds * sampleRateHz));
    Planar out(channels, std::vector<float>(frames, 0.0f));
    // No list means the tone goes to every channel. Otherwise the unlisted ones stay silent, and
    // each index must be below `channels`.
    if (toneChannels.empty())
        for (int c = 0; c < channels; ++c) toneChannels.push_back(c);
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = static_cast<float>(
            amplitude * std::sin(2 * M_PI * frequencyHz * static_cast<double>(i) / sampleRateHz + phaseRad));
        for (int c : toneChannels) out[c][i] = v;
    }
    return out;
}

Planar pinkNoise(double seconds, int channels, uint32_t seed, double sampleRateHz) {
    const auto frames = static_cast<std::size_t>(std::llround(seconds * sampleRateHz));
    Planar out(channels, std::vector<float>(frames, 0.0f));
    // Zero is replaced because xorshift would stay at zero forever, so seeds 0 and 1 give the same
    // noise.
    uint32_t state = seed ? seed : 1;
    auto white = [&state] {
        // xorshift32: fixed, portable, good enough for test noise.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 4294967296.0 * 2 - 1;
    };
    // The generator runs on from one channel to the next while the filter starts afresh, so the
    // channels get different noise.
    for (int c = 0; c < channels; ++c) {
        // Paul Kellet's economy pink filter: three one-pole stages summed.
        double b0 = 0, b1 = 0, b2 = 0;
        for (std::size_t i = 0; i < frames; ++i) {
            const double w = white();
            b0 = 0.99765 * b0 + w * 0.0990460;
            b1 = 0.96300 * b1 + w * 0.2965164;
            b2 = 0.57000 * b2 + w * 1.0526913;
            out[c][i] = static_cast<float>((b0 + b1 + b2 + w * 0.1848) * 0.1);
        }
    }
    return out;
}

Planar silence(double seconds, int channels, double sampleRateHz) {
    const auto frames = static_cast<std::size_t>(std::llround(seconds * sampleRateHz));
    return Planar(channels, std::vector<float>(frames, 0.0f));
}

// The first piece sets the channel count. Later pieces need at least as many channels, and extra
// ones are dropped.
Planar concat(const std::vector<Planar>& pieces) {
    Planar out(pieces.empty() ? 0 : pieces.front().size());
    for (const Planar& p : pieces)
        for (std::size_t c = 0; c < out.size(); ++c) out[c].insert(out[c].end(), p[c].begin(), p[c].end());
    return out;
}

void scale(Planar& signal, double factor) {
    for (auto& ch : signal)
        for (float& v : ch) v = static_cast<float>(v * factor);
}

// Amplitude decibels, hence 20: 6.0206 dB gives 2.
double dbToLinear(double db) { return std::pow(10.0, db / 20); }

// The spans point into `signal`, which must outlive them without being resized. The range is not
// checked, so first + count must fit in every channel.
std::vector<std::span<const float>> channelSpans(const Planar& signal, std::size_t first, std::size_t count) {
    std::vector<std::span<const float>> spans;
    for (const auto& ch : signal) spans.emplace_back(ch.data() + first, count);
    return spans;
}

}  // namespace norvale::test
