#pragma once
// The display ballistics of one meter: the current reading, when the held peak may fall and
// until when clipping shows, and the energies of the newest 10 ms slices that make up the
// 300 ms loudness window. A plain value, allocation-free, usable on the real-time thread.

#include "audio/MeterReading.h"

#include <array>
#include <cstdint>
#include <limits>

namespace norvale {

struct MeterBallistics {
    static constexpr int kMaxSlices = 64;

    MeterReading reading = MeterReading::silent();
    double holdUntil = -std::numeric_limits<double>::infinity();   // seconds
    double clipUntil = -std::numeric_limits<double>::infinity();   // seconds
    std::array<double, kMaxSlices> sliceEnergies{};
    std::array<int64_t, kMaxSlices> sliceFrames{};
    int oldest = 0;
    int sliceCount = 0;
    int64_t windowFrames = 0;

    // Adds one completed slice, then drops the oldest slices that the window no longer needs:
    // the held slices are the newest that just reach `windowFrames` frames.
    void addSlice(int64_t frames, int64_t window, double energy);
    void dropOldestSlice();
    // Sum of the held slice energies.
    double heldEnergy() const;

    friend bool operator==(const MeterBallistics&, const MeterBallistics&) = default;
};

}  // namespace norvale
