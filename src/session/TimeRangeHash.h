#pragma once
// Hashes of media times and ranges that agree with their equality by value: 1/2 and 300/600
// compare equal, and both give exactly 0.5 seconds (each is the correctly rounded quotient of
// the same rational), so hashing the seconds keeps equal times together.

#include "platform/core/TimeRange.h"
#include "session/ValueHash.h"

namespace norvale::detail {

inline size_t hashMediaTime(const platform::MediaTime& t) { return hashDouble(t.seconds()); }

inline size_t hashTimeRange(const platform::TimeRange& r) {
    return hashCombine(hashMediaTime(r.start), hashMediaTime(r.duration));
}

}  // namespace norvale::detail
