/*
 * Converts between positions on the slider and speeds, one third of the width at a time. Both
 * directions find the segment first and then interpolate between its low and high speed. Snapping
 * applies only from position to speed.
 */
#include "editor/SpeedScale.h"

#include "session/SpeedMapping.h"

#include <algorithm>
#include <cmath>

namespace norvale {

namespace {

double lowSpeed(int segment) { return kSpeedStops[segment]; }
// The last segment runs from 3 to 5, so it covers twice the speed change of the others in the same
// width.
double highSpeed(int segment) { return segment < 2 ? kSpeedStops[segment + 1] : kTopSpeed; }

}  // namespace

int speedSliderSegment(double position, double width) {
    const double third = width / 3;
    if (!std::isfinite(position) || !(third > 0)) return 0;
    return static_cast<int>(std::clamp(std::floor(position / third), 0.0, 2.0));
}

double speedForSliderPosition(double position, double width) {
    if (!std::isfinite(position) || !(width > 0)) return 1;
    const double third = width / 3;
    // For a width of 162 a third is 54: position 57 is 3 away from the second stop and gives
    // exactly 2, while 135 lies halfway through the last third and gives 4.
    for (int stop = 0; stop < 3; ++stop)
        if (std::abs(position - stop * third) <= kSpeedSnapDistance) return kSpeedStops[stop];

    const int segment = speedSliderSegment(position, width);
    const double low = lowSpeed(segment);
    const double high = highSpeed(segment);
    const double fraction = std::clamp((position - segment * third) / third, 0.0, 1.0);
    const double speed = low + (high - low) * fraction;
    if (!std::isfinite(speed)) return 1;
    return std::clamp(SpeedMapping::hundredths(speed) / 100.0, 1.0, kTopSpeed);
}

int speedSegment(double speed) {
    int h = std::isfinite(speed) ? SpeedMapping::hundredths(speed) : 100;
    h = std::clamp(h, 100, 500);
    if (h < 200) return 0;
    if (h < 300) return 1;
    return 2;
}

double sliderFraction(double speed) {
    if (!std::isfinite(speed)) return 0;
    const double s = std::clamp(speed, 1.0, kTopSpeed);
    const int segment = speedSegment(s);
    const double low = lowSpeed(segment);
    const double high = highSpeed(segment);
    // Speed 4 is halfway through segment 2, so the result is (2 + 0.5) / 3, about 0.83.
    return (segment + (s - low) / (high - low)) / 3;
}

}  // namespace norvale
