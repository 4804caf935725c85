/*
 * Tracks the newest block index and, as it advances, prunes old blocks on both sides.
 */
#include "audio/BlockPairer.h"

namespace norvale {

void BlockPairer::noteIndex(int64_t index) {
    if (index <= newest) return;
    newest = index;
    for (auto* side : {&raw, &processed}) {
        // With 100 as the newest, 68 is the oldest index kept.
        if (side->size() >= kPruneAt) side->erase(side->begin(), side->lower_bound(newest - kKeptIndices));
    }
}

}  // namespace norvale
