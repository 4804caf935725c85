#pragma once
// The user's selection on the timeline, in source time; marking an in or an out point sets one
// end at a time, so either may be missing.

#include "platform/core/TimeRange.h"

#include <optional>

namespace norvale {

struct TimelineSelection {
    std::optional<platform::MediaTime> start;
    std::optional<platform::MediaTime> end;

    // start ... end (a missing end taken from `bounds`) within `bounds`; none when both ends are
    // missing, the bounds are unusable, or nothing longer than zero is left.
    std::optional<platform::TimeRange> range(const platform::TimeRange& bounds) const;

    friend bool operator==(const TimelineSelection&, const TimelineSelection&) = default;
};

}  // namespace norvale
