#pragma once
// How a stretch of source time at a playback rate becomes edited time and back. Rates are taken
// in hundredths, so a stored 1.004 plays (and is shown) as normal speed; the edited timeline,
// the composition, its volume levels and its speed badges all map time through these.

#include "platform/core/MediaTime.h"

#include <cstdint>

namespace norvale::SpeedMapping {

// rate × 100, halves away from zero, as a 32-bit integer (saturated); a rate that is not
// finite counts as normal speed.
int32_t hundredths(double rate);
// Whether the rate plays at another speed than normal: above 0 hundredths and not 100.
bool changesSpeed(double rate);
// `length` of source time as edited time: unchanged unless changesSpeed(rate); otherwise
// length × 100 / hundredths, a timescale below 600 taken to 600 first so the fraction stays.
platform::MediaTime mappedLength(const platform::MediaTime& length, double rate);
// The inverse: edited time back to source time.
platform::MediaTime sourceLength(const platform::MediaTime& length, double rate);

}  // namespace norvale::SpeedMapping
