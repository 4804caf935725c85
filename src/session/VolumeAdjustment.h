#pragma once
// A stretch of the recording played at another loudness.

#include "platform/TimeRange.h"

namespace norvale {

struct VolumeAdjustment {
    platform::TimeRange range;   // source time
    float gain = 1;              // linear; lists built by EditDecisionList keep 0 ... 2, never 1

    friend bool operator==(const VolumeAdjustment&, const VolumeAdjustment&) = default;
};

}  // namespace norvale
