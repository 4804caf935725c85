#pragma once
// Integrated loudness (gated, K-weighted, in LUFS) and true peak (4× oversampled, in dBTP) of a
// multichannel float signal that arrives in chunks of any length. A value: copies measure on
// independently and share the immutable filter. Used by one thread at a time; holds no lock.
// Scratch space is made once, at construction, so processing never allocates except to grow the
// list of 100 ms sub-block powers.

#include "export/BiquadCascade.h"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace norvale {

class LoudnessAnalyzer {
public:
    struct Measurement {
        std::optional<double> integratedLoudness;   // LUFS; none for too little or too quiet audio
        double truePeak = 0;                         // dBTP; minus infinity for silence
        friend bool operator==(const Measurement&, const Measurement&) = default;
    };

    // Taps per polyphase branch of the true-peak interpolator, and the input history it needs.
    static constexpr int kTapsPerBranch = 12;
    static constexpr int kHistoryLength = kTapsPerBranch - 1;
    using Branch = std::array<double, kTapsPerBranch>;
    // The three in-between phases of the 4× interpolator, each with a gain of 1 at DC. Built once
    // per process on first use.
    static const std::array<Branch, 3>& truePeakBranches();

    // `channelCount` below 1 is taken as 1.
    LoudnessAnalyzer(double sampleRateHz, int channelCount);

    // Adds one chunk: one run of samples per channel; the chunk's length is the first run's.
    // Ignored as a whole (nothing changes, not even the peak) when the list is empty, the first
    // run is empty, there are fewer runs than channels, or a run with storage is shorter than
    // the first. A run without storage (null data) stands for a channel that is skipped. Runs
    // beyond the analyzer's channels are ignored.
    void process(std::span<const std::span<const float>> channels);

    Measurement measurement() const;
    // The gated loudness of 100 ms sub-block powers; none with fewer than four or when every
    // 400 ms block is gated out.
    static std::optional<double> integratedLoudness(std::span<const double> subBlockPowers);

    double sampleRateHz() const { return m_sampleRateHz; }
    int channelCount() const { return m_channelCount; }
    int subBlockLength() const { return m_subBlockLength; }
    const BiquadCascade& kWeighting() const { return *m_kWeighting; }
    // One value per completed sub-block: the sum over channels of the mean square of the
    // K-weighted samples. A sub-block still being filled is not in the list.
    const std::vector<double>& subBlockPowers() const { return m_subBlockPowers; }
    // The largest magnitude of the 4× oversampled, unweighted signal so far; linear, full scale 1.
    double peak() const { return m_peak; }

private:
    void processTile(std::span<const std::span<const float>> channels, std::size_t first,
                     std::size_t count);
    double truePeakOfTile(std::size_t count);

    double m_sampleRateHz;
    int m_channelCount;
    std::shared_ptr<const BiquadCascade> m_kWeighting;
    int m_subBlockLength;
    std::vector<std::vector<double>> m_delays;          // per channel: the cascade's state
    std::vector<std::array<double, kHistoryLength>> m_peakHistories;   // per channel: last inputs
    std::vector<double> m_partialSums;                  // per channel, of the sub-block being filled
    int m_partialLength = 0;
    std::vector<double> m_subBlockPowers;
    double m_peak = 0;

    // Scratch for one tile: the history and the tile's samples as doubles, and every channel's
    // K-weighted tile.
    std::vector<double> m_extended;
    std::vector<double> m_weighted;
};

}  // namespace norvale
