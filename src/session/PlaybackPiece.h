#pragma once
// One stretch of kept source material laid onto the edited timeline at one speed.

#include "platform/core/TimeRange.h"

namespace norvale {

struct PlaybackPiece {
    platform::TimeRange source;   // what the piece plays, in source time
    double rate = 1;              // 1 outside speed ranges
    platform::TimeRange edited;   // where it lies on the edited timeline

    friend bool operator==(const PlaybackPiece&, const PlaybackPiece&) = default;
};

}  // namespace norvale
