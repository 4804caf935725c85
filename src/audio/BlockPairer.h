#pragma once
// Holds the finished energy blocks of the raw and the processed signal until the block with the
// same index arrives on the other side; only the last 33 block indices are kept.

#include "audio/BlockEnergyAccumulator.h"

#include <cstdint>
#include <limits>
#include <map>

namespace norvale {

struct BlockPairer {
    static constexpr int64_t kKeptIndices = 32;   // blocks older than newest - 32 are pruned
    static constexpr size_t kPruneAt = 33;

    std::map<int64_t, EnergyBlock> raw;
    std::map<int64_t, EnergyBlock> processed;
    int64_t newest = std::numeric_limits<int64_t>::min();

    // Notes a block index; when it is the newest, prunes each side that holds 33 or more.
    void noteIndex(int64_t index);

    friend bool operator==(const BlockPairer&, const BlockPairer&) = default;
};

}  // namespace norvale
