/*
 * Combines two ranges by comparing their starts and ends, and gives the invalid range when either
 * input is invalid.
 */
#include "platform/core/TimeRange.h"

namespace norvale::platform {

TimeRange TimeRange::intersection(const TimeRange& other) const {
    if (!isValid() || !other.isValid()) return invalid();
    const MediaTime s = max(start, other.start);
    const MediaTime e = min(end(), other.end());
    if (e <= s) return {s, MediaTime::zero()};
    return fromStartEnd(s, e);
}

TimeRange TimeRange::unionWith(const TimeRange& other) const {
    if (!isValid() || !other.isValid()) return invalid();
    // A gap is covered too: 0..2 and 5..6 give 0..6.
    return fromStartEnd(min(start, other.start), max(end(), other.end()));
}

}  // namespace norvale::platform
