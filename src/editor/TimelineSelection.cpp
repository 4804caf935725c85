#include "editor/TimelineSelection.h"

namespace norvale {

using platform::MediaTime;
using platform::TimeRange;

std::optional<TimeRange> TimelineSelection::range(const TimeRange& bounds) const {
    if (!start && !end) return std::nullopt;
    if (!bounds.isValid() || !(bounds.duration > MediaTime::zero())) return std::nullopt;
    const TimeRange chosen = TimeRange::fromStartEnd(start.value_or(bounds.start), end.value_or(bounds.end()));
    // An end before the start gives a negative duration, which is no valid range.
    if (!chosen.isValid()) return std::nullopt;
    const TimeRange part = chosen.intersection(bounds);
    if (!part.isValid() || !(part.duration > MediaTime::zero())) return std::nullopt;
    return part;
}

}  // namespace norvale
