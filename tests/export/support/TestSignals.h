#pragma once
// Generated test signals: planar float audio, one vector per channel, all the same length.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace norvale::test {

using Planar = std::vector<std::vector<float>>;

// A sine of `amplitude` (linear) at `frequencyHz`, starting at `phaseRad`, in every listed
// channel; the other channels are silent.
Planar sine(double frequencyHz, double amplitude, double seconds, int channels,
            std::vector<int> toneChannels = {}, double phaseRad = 0, double sampleRateHz = 48000);
// Pink-ish noise (white noise through a 1/f shaping filter), the same in no two channels, from a
// fixed seed so every run sees the same samples.
Planar pinkNoise(double seconds, int channels, uint32_t seed, double sampleRateHz = 48000);
Planar silence(double seconds, int channels, double sampleRateHz = 48000);
// The pieces one after another.
Planar concat(const std::vector<Planar>& pieces);
void scale(Planar& signal, double factor);
double dbToLinear(double db);

// Spans over frames [first, first + count) of every channel.
std::vector<std::span<const float>> channelSpans(const Planar& signal, std::size_t first, std::size_t count);

}  // namespace norvale::test
