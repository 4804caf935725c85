#pragma once
// The preview's seek state: the item-time target of the seek now running and the newest target
// that arrived meanwhile. At most one seek runs; only the newest waiting target survives.

#include "platform/core/MediaTime.h"

#include <optional>

namespace norvale {

struct SeekCoalescer {
    std::optional<platform::MediaTime> inFlight;
    std::optional<platform::MediaTime> pending;

    bool isEmpty() const { return !inFlight && !pending; }
    friend bool operator==(const SeekCoalescer&, const SeekCoalescer&) = default;
};

}  // namespace norvale
