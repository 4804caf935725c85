#pragma once
// A running percentile over the most recent values: the history is a ring once full, and a
// sorted copy is kept up to date by binary search, one removal and one insertion per value.

#include <cstddef>
#include <vector>

namespace norvale {

struct PercentileTracker {
    size_t capacity = 300;
    double percentile = 0.1;
    std::vector<double> history;   // arrival order; a ring once full
    size_t nextSlot = 0;           // the ring position overwritten next
    std::vector<double> sorted;    // the same values, ascending

    PercentileTracker(size_t capacity = 300, double percentile = 0.1);

    // Non-finite values are ignored.
    void add(double value);
    bool isEmpty() const { return sorted.empty(); }
    // The value at round((count - 1) * percentile) of the sorted values; the tracker must not
    // be empty.
    double value() const;
};

}  // namespace norvale
