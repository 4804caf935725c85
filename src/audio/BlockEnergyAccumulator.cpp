/*
 * Splits samples at 0.1 s boundaries of absolute time and sums their squares for each block. The
 * open block stays in `current` between calls, so several calls can fill it.
 */
#include "audio/BlockEnergyAccumulator.h"

#include <algorithm>
#include <cmath>

namespace norvale {

int64_t BlockEnergyAccumulator::blockLength(double sampleRate) {
    return std::llround(kBlockSeconds * sampleRate);
}

void BlockEnergyAccumulator::add(const float* samples, int64_t count, std::vector<EnergyBlock>& blocks,
                                 double startTime, double sampleRate) {
    // Times beyond about 30,000 years and rates beyond a GHz would overflow the block arithmetic.
    if (!samples || count < 1 || !(sampleRate > 0 && sampleRate <= 1e9) || !(std::fabs(startTime) <= 1e12)) return;
    const int64_t length = blockLength(sampleRate);
    int64_t position = 0;
    while (position < count) {
        const double time = startTime + static_cast<double>(position) / sampleRate;
        // Half a frame is added because a time on a boundary can come out just below it: 0.3 / 0.1
        // is slightly under 3 in doubles and would fall into block 2.
        const auto index = static_cast<int64_t>(std::floor((time + 0.5 / sampleRate) / kBlockSeconds));
        // Also emits a block that began midway and so never reaches the full length.
        if (current && current->index != index) {
            blocks.push_back(*current);
            current.reset();
        }
        if (!current) current = EnergyBlock{index, 0, 0};

        // Frames left in this block: at 0.25 s and 48 kHz, (0.3 - 0.25) * 48,000 = 2,400. The
        // minimum of 1 keeps the loop moving, and the maximum keeps it inside the input.
        const int64_t run = std::clamp<int64_t>(
            std::llround((static_cast<double>(index + 1) * kBlockSeconds - time) * sampleRate), 1, count - position);
        double sum = 0;
        for (int64_t i = position; i < position + run; ++i) {
            const float v = samples[i];
            if (std::isfinite(v)) sum += static_cast<double>(v) * v;
        }
        current->sumOfSquares += sum;
        current->frames += run;
        position += run;

        if (current->frames >= length) {
            blocks.push_back(*current);
            current.reset();
        }
    }
}

}  // namespace norvale
