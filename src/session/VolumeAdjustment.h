#pragma once
// A stretch of the recording played at another loudness.

#include "platform/core/TimeRange.h"
#include "session/TimeRangeHash.h"

namespace norvale {

struct VolumeAdjustment {
    platform::TimeRange range;   // source time
    float gain = 1;              // linear; lists built by EditDecisionList keep 0 ... 2, never 1

    friend bool operator==(const VolumeAdjustment&, const VolumeAdjustment&) = default;
};

}  // namespace norvale

template <>
struct std::hash<norvale::VolumeAdjustment> {
    size_t operator()(const norvale::VolumeAdjustment& v) const {
        return norvale::detail::hashCombine(norvale::detail::hashTimeRange(v.range), norvale::detail::hashDouble(v.gain));
    }
};
