#pragma once
// The timing rules of one event log: the value seen before the take started is kept until the
// start, later changes are stamped with their recording time, and changes made while paused
// follow PausedChanges. A value guarded by its logger's mutex.

#include "platform/core/MediaTime.h"
#include "recording/PausedChanges.h"
#include "recording/RecordingClock.h"

#include <optional>
#include <utility>

namespace norvale {

template <class Value>
struct AnchoredEventLog {
    std::optional<platform::MediaTime> anchor;
    std::optional<Value> pending;   // the last value reported before the start
    PausedChanges<Value> paused;

    // What to write now for a change of value `v` at host time `h`, if anything.
    std::optional<std::pair<Value, double>> record(const Value& v, platform::MediaTime h,
                                                   const std::optional<RecordingClock>& clock) {
        if (!anchor) {
            pending = v;
            return std::nullopt;
        }
        const auto seconds = paused.stamp(v, h, *anchor, clock);
        if (!seconds) return std::nullopt;
        return std::make_pair(v, *seconds);
    }
};

}  // namespace norvale
