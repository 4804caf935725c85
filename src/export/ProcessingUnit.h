#pragma once
// One stage of an offline chain: processes non-interleaved 32-bit float audio in place, block
// after block, keeping its state between blocks. Prepared once for the chain's format before
// the first block; used by one thread at a time (the chain's).

#include <span>

namespace norvale {

class ProcessingUnit {
public:
    virtual ~ProcessingUnit() = default;

    // Sizes every buffer the unit needs for blocks of up to `maximumFrames`, so process() never
    // allocates. Called once, before the first block.
    virtual void prepare(double sampleRateHz, int channelCount, int maximumFrames) = 0;
    // `channels` holds the prepared number of channels, each `frameCount` samples long
    // (at most the prepared maximum).
    virtual void process(std::span<float* const> channels, int frameCount) = 0;
    // Seconds by which the output trails the input; valid after prepare().
    virtual double latencySeconds() const = 0;

protected:
    ProcessingUnit() = default;
    ProcessingUnit(const ProcessingUnit&) = delete;
    ProcessingUnit& operator=(const ProcessingUnit&) = delete;
};

}  // namespace norvale
