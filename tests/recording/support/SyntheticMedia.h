#pragma once
// Synthetic frames and tones with host-clock timestamps, and a way to wait for a lane's or a
// writer's completion that runs on its queue. Header-only: used by the lane and writer tests.

#include "platform/media/SampleBuffer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <vector>

namespace norvale::testing {

inline constexpr int64_t kNsPerSecond = 1'000'000'000;

inline platform::MediaTime hostNs(int64_t ns) { return platform::MediaTime(ns, 1'000'000'000); }

// A flat frame; `shade` tells frames apart.
inline platform::SampleBuffer frameAt(int64_t ns, int shade = 128, int width = 320, int height = 240) {
    platform::PixelBuffer pixels = platform::PixelBuffer::create(platform::PixelFormat::bgra, width, height);
    std::memset(pixels.planeData(0), shade & 0xff, static_cast<size_t>(pixels.bytesPerRow(0) * pixels.planeHeight(0)));
    return platform::SampleBuffer::video(pixels, hostNs(ns));
}

// A tone (440 Hz unless told), float PCM at 48 kHz with amplitude kToneAmplitude; `firstFrame`
// keeps the phase continuous across buffers.
inline constexpr double kToneAmplitude = 0.25;
inline platform::SampleBuffer toneAt(int64_t ns, int64_t frames, int channels = 1, int64_t firstFrame = 0,
                                     double frequencyHz = 440.0) {
    std::vector<float> samples(static_cast<size_t>(frames * channels));
    for (int64_t i = 0; i < frames; ++i) {
        const float v = static_cast<float>(kToneAmplitude * std::sin(2 * M_PI * frequencyHz * static_cast<double>(firstFrame + i) / 48000.0));
        for (int c = 0; c < channels; ++c) samples[static_cast<size_t>(i * channels + c)] = v;
    }
    return platform::SampleBuffer::audio(
        platform::AudioBuffer::fromSamples(platform::AudioFormat::float32(48000, channels), std::move(samples)), hostNs(ns));
}

// The largest step between neighbouring samples of `samples[from, to)`: a tone of frequency f
// and amplitude A never steps more than 2πfA/48000, a click does.
inline double largestStep(const std::vector<float>& samples, size_t from, size_t to) {
    double largest = 0;
    for (size_t i = from + 1; i < std::min(to, samples.size()); ++i)
        largest = std::max(largest, static_cast<double>(std::abs(samples[i] - samples[i - 1])));
    return largest;
}
inline double toneStep(double frequencyHz) { return 2 * M_PI * frequencyHz * kToneAmplitude / 48000.0; }

// Waits for a value handed over from another thread (a completion).
template <class T>
struct Waiter {
    std::promise<T> promise;
    std::future<T> future = promise.get_future();
    void set(T value) { promise.set_value(std::move(value)); }
    T get() { return future.get(); }
};

}  // namespace norvale::testing
