#pragma once
// The take's sound reduced to peaks: absolute sample values from 0 to 1 over all channels, a
// fixed number per second of source time. Value i covers i / peaksPerSecond up to
// (i + 1) / peaksPerSecond. The timeline reduces them further to one value per column.

#include <vector>

namespace norvale {

struct WaveformPeaks {
    double peaksPerSecond = 0;
    std::vector<float> values;

    // `count` consecutive bins of `binDurationSeconds` from `startSeconds`, each the largest peak
    // it covers (at least the peak at its start, so bins narrower than a peak still show it);
    // bins past the data are 0. Unusable arguments give zeros.
    std::vector<float> bins(int count, double startSeconds, double binDurationSeconds) const;

    friend bool operator==(const WaveformPeaks&, const WaveformPeaks&) = default;
};

// The editor's waveform: read once when the editor opens, then ready or unavailable for good.
struct WaveformState {
    enum class Kind { loading, ready, unavailable };
    Kind kind = Kind::loading;
    WaveformPeaks peaks;   // ready only

    static WaveformState loading() { return {}; }
    static WaveformState ready(WaveformPeaks peaks) { return {Kind::ready, std::move(peaks)}; }
    static WaveformState unavailable() { return {Kind::unavailable, {}}; }
    bool isReady() const { return kind == Kind::ready; }

    friend bool operator==(const WaveformState&, const WaveformState&) = default;
};

}  // namespace norvale
