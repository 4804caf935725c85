/*
 * Scales media times by a playback rate, using whole hundredths so both directions apply the same
 * integer ratio, turned over.
 */
#include "session/SpeedMapping.h"

#include <cmath>
#include <limits>

namespace norvale::SpeedMapping {

using platform::MediaTime;

namespace {

MediaTime atLeastPreferredScale(const MediaTime& t) {
    if (t.isNumeric() && t.timescale < MediaTime::kPreferredTimescale) return t.convertScale(MediaTime::kPreferredTimescale);
    return t;
}

}  // namespace

int32_t hundredths(double rate) {
    if (!std::isfinite(rate)) return 100;
    const double scaled = std::round(rate * 100);   // halves away from zero
    // Converting a double outside the int32_t range is undefined, so the limits are tested before
    // the cast.
    if (scaled >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (scaled <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(scaled);
}

bool changesSpeed(double rate) {
    const int32_t h = hundredths(rate);
    // A rate such as 0.004 rounds to 0 and counts as normal speed, which also keeps mappedLength
    // from dividing by zero.
    return h > 0 && h != 100;
}

MediaTime mappedLength(const MediaTime& length, double rate) {
    if (!changesSpeed(rate)) return length;
    // 10 s at rate 1.5 becomes 10 × 100 / 150, about 6.67 s.
    return atLeastPreferredScale(length).multipliedByRatio(100, hundredths(rate));
}

MediaTime sourceLength(const MediaTime& length, double rate) {
    if (!changesSpeed(rate)) return length;
    return atLeastPreferredScale(length).multipliedByRatio(hundredths(rate), 100);
}

}  // namespace norvale::SpeedMapping
