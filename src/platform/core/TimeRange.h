#pragma once
// A media time range: start and duration, compared by value.

#include "platform/core/MediaTime.h"

namespace norvale::platform {

struct TimeRange {
    MediaTime start;
    MediaTime duration;

    static TimeRange fromStartEnd(const MediaTime& start, const MediaTime& end) { return {start, end - start}; }
    static TimeRange invalid() { return {}; }

    MediaTime end() const { return start + duration; }
    bool isValid() const {
        return start.isValid() && duration.isValid() && !duration.isIndefinite() && duration >= MediaTime::zero();
    }
    bool isEmpty() const { return isValid() && duration == MediaTime::zero(); }
    // Half-open: start <= t < end.
    bool containsTime(const MediaTime& t) const { return isValid() && t >= start && t < end(); }
    bool containsRange(const TimeRange& r) const {
        return isValid() && r.isValid() && r.start >= start && r.end() <= end();
    }
    // Empty range at the later start when the two do not overlap.
    TimeRange intersection(const TimeRange& other) const;
    TimeRange unionWith(const TimeRange& other) const;

    friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

}  // namespace norvale::platform
