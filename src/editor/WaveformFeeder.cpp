/*
 * Folds interleaved samples into one maximum per fixed number of frames. Feeding a buffer first
 * fills the gap before it with silence, drops frames already counted and scans the rest in pieces
 * that end at peak boundaries. The open peak is stored as soon as it is full, so between calls its
 * count stays below m_samplesPerPeak. Finishing moves the values out and so comes last.
 */
#include "editor/WaveformFeeder.h"

#include <algorithm>
#include <cmath>

namespace norvale {

namespace {

// The largest magnitude of `count` samples. Independent lanes let the compiler use vector
// maximum instructions; a NaN sample counts as silence.
float maxMagnitude(const float* samples, int64_t count) {
    constexpr int kLanes = 8;
    float lanes[kLanes] = {};
    int64_t i = 0;
    for (; i + kLanes <= count; i += kLanes)
        for (int l = 0; l < kLanes; ++l) {
            const float v = std::fabs(samples[i + l]);
            // A comparison with NaN is false, so the lane keeps its value.
            lanes[l] = lanes[l] < v ? v : lanes[l];
        }
    float m = 0;
    for (float lane : lanes) m = m < lane ? lane : m;
    for (; i < count; ++i) {
        const float v = std::fabs(samples[i]);
        m = m < v ? v : m;
    }
    return m;
}

}  // namespace

WaveformFeeder::WaveformFeeder(double sampleRateHz, double requestedPeaksPerSecond, int64_t frameLimit)
    : m_sampleRateHz(sampleRateHz), m_frameLimit(frameLimit) {
    double perPeak = 0;
    if (!std::isfinite(sampleRateHz)) perPeak = 1;
    else if (requestedPeaksPerSecond > 0) perPeak = std::round(sampleRateHz / requestedPeaksPerSecond);   // halves away from zero
    m_samplesPerPeak = perPeak < 2 || !std::isfinite(perPeak) ? 1 : static_cast<int64_t>(perPeak);
    // Derived from the rounded count so that peak times match the frames: 44100 Hz with 1000
    // requested gives 44 frames per peak and about 1002.27 peaks per second.
    m_peaksPerSecond = sampleRateHz / static_cast<double>(m_samplesPerPeak);
}

int64_t WaveformFeeder::framePosition(const platform::MediaTime& time) const {
    if (!time.isNumeric()) return framesRead();
    const double frames = std::round(time.seconds() * m_sampleRateHz);
    // Written as a negation so that NaN also ends up at 0.
    if (!(frames > 0)) return 0;
    return frames >= 9.2e18 ? kNoLimit : static_cast<int64_t>(frames);
}

void WaveformFeeder::closePeak() {
    m_values.push_back(std::min(1.0f, m_max));
    m_count = 0;
    m_max = 0;
}

void WaveformFeeder::addSilence(int64_t frames) {
    // Never past the track's end: a timestamp far off must not allocate peaks for it.
    frames = std::min(frames, std::max<int64_t>(0, m_frameLimit - framesRead()));
    while (frames > 0) {
        // With 44 frames per peak and 40 counted, 100 silent frames go in as 4, 44, 44 and 8. The
        // first of these peaks keeps the maximum it already had.
        const int64_t k = std::min(frames, m_samplesPerPeak - m_count);
        m_count += k;
        frames -= k;
        if (m_count == m_samplesPerPeak) closePeak();
    }
}

void WaveformFeeder::feed(const float* samples, int64_t sampleCount, int channels, int64_t position) {
    if (channels < 1) return;
    const int64_t read = framesRead();
    if (read < position) addSilence(position - read);
    const int64_t frames = sampleCount / channels;
    // Skips what an overlapping buffer repeats (against what was read, not the silence limit).
    const int64_t skip = std::clamp<int64_t>(framesRead() - position, 0, frames);
    // With 1000 frames read, a buffer of 512 at position 900 skips 100 and feeds 412.
    if (!samples || frames - skip <= 0) return;
    const float* next = samples + skip * channels;
    int64_t left = frames - skip;
    while (left > 0) {
        const int64_t n = std::min(left, m_samplesPerPeak - m_count);
        m_max = std::max(m_max, maxMagnitude(next, n * channels));
        m_count += n;
        next += n * channels;
        left -= n;
        if (m_count == m_samplesPerPeak) closePeak();
    }
}

WaveformPeaks WaveformFeeder::finish() && {
    if (m_count > 0) closePeak();
    return WaveformPeaks{m_peaksPerSecond, std::move(m_values)};
}

}  // namespace norvale
