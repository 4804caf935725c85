#pragma once
// Measures a signal in 10 ms slices (peak, 300 ms RMS, held peak, clipping) and publishes one
// reading per completed slice into a MeterChannel. A plain value kept by its one writer (the
// input producer for the raw signal, the processor for the processed one); a partial slice
// carries over to the next call. Allocation-free, so it runs on the real-time thread.
// Non-finite samples are measured as silence, so one bad sample cannot stick in the window.

#include "audio/MeterBallistics.h"

#include <algorithm>
#include <cstdint>

namespace norvale {

class MeterChannel;

struct MeterAnalyzer {
    MeterBallistics ballistics;
    float slicePeak = 0;       // largest magnitude in the current slice
    double sliceEnergy = 0;    // sum of squares in the current slice
    int64_t sliceFrames = 0;

    // Slice and window lengths at a rate: 10 ms (at least one frame) and 300 ms.
    static int64_t sliceLength(double sampleRate);
    static int64_t windowLength(double sampleRate);

    // Measures `count` samples that start at `startTime` seconds. `due(o)` gives the host time
    // (ns) from which the reading of a slice that ends at sample offset `o` of this call is
    // current. Nothing happens for a count or rate not above 0, nor for a rate above a GHz.
    template <class Due>
    void analyze(const float* samples, int64_t count, double startTime, double sampleRate, MeterChannel& channel,
                 Due&& due) {
        if (count <= 0 || !(sampleRate > 0 && sampleRate <= 1e9)) return;
        const int64_t length = sliceLength(sampleRate);
        int64_t offset = 0;
        while (offset < count) {
            offset += accumulate(samples + offset, std::min(length - sliceFrames, count - offset));
            if (sliceFrames >= length) {
                completeSlice(startTime + static_cast<double>(offset) / sampleRate, sampleRate, channel,
                              static_cast<uint64_t>(due(offset)));
            }
        }
    }

    friend bool operator==(const MeterAnalyzer&, const MeterAnalyzer&) = default;

private:
    int64_t accumulate(const float* samples, int64_t count);
    void completeSlice(double endTime, double sampleRate, MeterChannel& channel, uint64_t dueNs);
};

}  // namespace norvale
