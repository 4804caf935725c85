#pragma once
// A take's audio sink for tests: keeps every raw and processed sample with the time of the first
// one delivered, and every noise state, from the processing queue.

#include "recording/AudioRecordingSink.h"

#include <cmath>
#include <mutex>
#include <optional>
#include <vector>

namespace norvale::test {

class CollectingSink final : public AudioRecordingSink {
public:
    struct Path {
        std::vector<float> samples;
        std::optional<platform::MediaTime> firstTime;
        std::optional<platform::MediaTime> lastEnd;
        int sampleRate = 0;
        int64_t gaps = 0;   // buffers that did not start where the previous one ended (beyond 1 ms)
    };

    void appendAudio(const platform::SampleBuffer& buffer, bool raw) override {
        std::lock_guard lock(m_mutex);
        Path& path = raw ? m_raw : m_processed;
        const platform::AudioBuffer& audio = buffer.audioBuffer();
        const auto rate = buffer.audioFormat() ? static_cast<int>(buffer.audioFormat()->sampleRateHz) : 0;
        path.sampleRate = rate;
        if (!path.firstTime) path.firstTime = buffer.presentationTime();
        if (path.lastEnd && std::fabs((buffer.presentationTime() - *path.lastEnd).seconds()) > 0.001) ++path.gaps;
        path.lastEnd = buffer.presentationTime() + platform::MediaTime(audio.frameCount(), rate > 0 ? rate : 48'000);
        for (int64_t f = 0; f < audio.frameCount(); ++f) path.samples.push_back(audio.sample(f, 0));
    }
    void logNoise(const NoiseIndicator& state, platform::MediaTime) override {
        std::lock_guard lock(m_mutex);
        m_noise.push_back(state);
    }

    Path raw() {
        std::lock_guard lock(m_mutex);
        return m_raw;
    }
    Path processed() {
        std::lock_guard lock(m_mutex);
        return m_processed;
    }
    std::vector<NoiseIndicator> noise() {
        std::lock_guard lock(m_mutex);
        return m_noise;
    }
    int64_t rawFrames() {
        std::lock_guard lock(m_mutex);
        return static_cast<int64_t>(m_raw.samples.size());
    }

private:
    std::mutex m_mutex;
    Path m_raw;
    Path m_processed;
    std::vector<NoiseIndicator> m_noise;
};

// The frequency of a steady tone from its rising zero crossings, over the last `seconds`.
inline double toneFrequency(const std::vector<float>& samples, double sampleRate, double seconds = 1.0) {
    const auto n = static_cast<size_t>(seconds * sampleRate);
    if (samples.size() < n || n < 2) return 0;
    const size_t from = samples.size() - n;
    std::optional<double> first;
    double last = 0;
    int crossings = 0;
    for (size_t i = from + 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            const double at = static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (!first) first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return (crossings - 1) * sampleRate / (last - *first);
}

}  // namespace norvale::test
