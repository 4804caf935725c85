/*
 * Keeps the same values twice, in arrival order to know which to drop and in ascending order to
 * read the percentile by index.
 */
#include "audio/PercentileTracker.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace norvale {

PercentileTracker::PercentileTracker(size_t capacity_, double percentile_)
    : capacity(std::max<size_t>(capacity_, 1)), percentile(std::clamp(percentile_, 0.0, 1.0)) {
    history.reserve(capacity);
    sorted.reserve(capacity);
}

void PercentileTracker::add(double value) {
    // A NaN would break the ordering that the binary searches rely on.
    if (!std::isfinite(value)) return;
    if (history.size() < capacity) {
        history.push_back(value);
    } else {
        const double old = history[nextSlot];
        const auto it = std::lower_bound(sorted.begin(), sorted.end(), old);
        // Removes one copy only, so equal values still in the history keep theirs.
        if (it != sorted.end() && *it == old) sorted.erase(it);
        history[nextSlot] = value;
        nextSlot = (nextSlot + 1) % capacity;
    }
    sorted.insert(std::lower_bound(sorted.begin(), sorted.end(), value), value);
}

double PercentileTracker::value() const {
    assert(!sorted.empty());
    // With 300 values and a percentile of 0.1, 299 × 0.1 = 29.9 rounds to index 30.
    const auto position = static_cast<size_t>(std::llround(static_cast<double>(sorted.size() - 1) * percentile));
    return sorted[std::min(position, sorted.size() - 1)];
}

}  // namespace norvale
