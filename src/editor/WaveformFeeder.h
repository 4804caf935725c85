#pragma once
// Reduces a track's sound to waveform peaks as its buffers come: interleaved float samples at
// frame positions of the track. A gap between buffers counts as silence, overlapping frames are
// read once. Silence never fills past the track's length, so one bad timestamp cannot make
// hours of zeros. Plain arithmetic, on whatever thread reads the track.

#include "editor/WaveformPeaks.h"
#include "platform/core/MediaTime.h"

#include <cstdint>
#include <limits>

namespace norvale {

class WaveformFeeder {
public:
    static constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();

    // `sampleRateHz` of the first usable buffer; `frameLimit` the track's length in frames.
    WaveformFeeder(double sampleRateHz, double requestedPeaksPerSecond, int64_t frameLimit = kNoLimit);

    int64_t samplesPerPeak() const { return m_samplesPerPeak; }
    double peaksPerSecond() const { return m_peaksPerSecond; }
    // Frames accounted for so far, the peak being filled included.
    int64_t framesRead() const { return m_samplesPerPeak * static_cast<int64_t>(m_values.size()) + m_count; }

    // The first frame of a buffer presented at `time`: the nearest frame at the sample rate, not
    // below 0; right after what was read when the time is not numeric.
    int64_t framePosition(const platform::MediaTime& time) const;

    // `sampleCount` interleaved samples of `channels` channels starting at frame `position`.
    void feed(const float* samples, int64_t sampleCount, int channels, int64_t position);
    void addSilence(int64_t frames);

    // The peaks, the one being filled closed when it holds a frame.
    WaveformPeaks finish() &&;

private:
    void closePeak();

    const double m_sampleRateHz;
    int64_t m_samplesPerPeak = 1;
    double m_peaksPerSecond = 0;
    const int64_t m_frameLimit;
    std::vector<float> m_values;
    float m_max = 0;       // running maximum of the peak being filled
    int64_t m_count = 0;   // frames in the peak being filled
};

}  // namespace norvale
