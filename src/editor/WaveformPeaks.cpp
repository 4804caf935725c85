/*
 * Reduces the stored peaks to one maximum per requested bin by mapping each bin's time span to a
 * range of value indexes.
 */
#include "editor/WaveformPeaks.h"

#include <algorithm>
#include <cmath>

namespace norvale {

std::vector<float> WaveformPeaks::bins(int count, double startSeconds, double binDurationSeconds) const {
    if (count < 1) return {};
    std::vector<float> out(static_cast<size_t>(count), 0.0f);
    if (!std::isfinite(startSeconds) || startSeconds < 0 || !std::isfinite(binDurationSeconds) ||
        binDurationSeconds <= 0 || !(peaksPerSecond > 0) || values.empty())
        return out;
    const double n = static_cast<double>(values.size());
    const double offset = startSeconds * peaksPerSecond;
    const double perBin = binDurationSeconds * peaksPerSecond;
    for (int i = 0; i < count; ++i) {
        // Edges come from i instead of a running sum, so rounding errors don't build up. At 100
        // peaks per second, bins of 0.025 s from 0.5 s cover indexes 50 to 51, then 52 to 54.
        const double a = std::floor(i * perBin + offset);
        if (a >= n) continue;   // past the data: 0 (and so is every later bin)
        const double b = std::floor((i + 1) * perBin + offset);
        const auto first = static_cast<size_t>(a);
        // Keeps the range non-empty and inside the data.
        const auto end = static_cast<size_t>(std::min(std::max(b, a + 1), n));
        out[static_cast<size_t>(i)] = *std::max_element(values.begin() + static_cast<std::ptrdiff_t>(first),
                                                        values.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return out;
}

}  // namespace norvale
