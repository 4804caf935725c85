/*
 * Keeps slice energies in a circular array that starts at `oldest`, with windowFrames as the total
 * length of the slices held.
 */
#include "audio/MeterBallistics.h"

#include <algorithm>

namespace norvale {

// With 480-frame slices and a window of 14,400, the 31st slice pushes out the first, leaving 30.
void MeterBallistics::addSlice(int64_t frames, int64_t window, double energy) {
    if (sliceCount == kMaxSlices) dropOldestSlice();
    const int slot = (oldest + sliceCount) % kMaxSlices;
    sliceEnergies[slot] = std::max(energy, 0.0);
    sliceFrames[slot] = frames;
    ++sliceCount;
    windowFrames += frames;
    while (sliceCount >= 2 && windowFrames - sliceFrames[oldest] >= window) dropOldestSlice();
}

void MeterBallistics::dropOldestSlice() {
    if (sliceCount == 0) return;
    windowFrames -= sliceFrames[oldest];
    oldest = (oldest + 1) % kMaxSlices;
    --sliceCount;
}

double MeterBallistics::heldEnergy() const {
    double sum = 0;
    for (int i = 0; i < sliceCount; ++i) sum += sliceEnergies[(oldest + i) % kMaxSlices];
    return sum;
}

}  // namespace norvale
