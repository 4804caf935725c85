#pragma once
// The scale of the speed slider: stops 1, 2 and 3 at the left end, one third and two thirds of
// the slider, top speed 5 at the right end, each third linear between its two speeds. Positions
// and widths are in the slider's own units (points). Pure functions.

namespace norvale {

inline constexpr double kSpeedStops[] = {1, 2, 3};
inline constexpr double kTopSpeed = 5;
// A position this close to a stop's place takes the stop exactly.
inline constexpr double kSpeedSnapDistance = 4;

// The third of the slider under `position` (0, 1 or 2); 0 for a position that is not a number
// or a slider too narrow to have thirds.
int speedSliderSegment(double position, double width);
// The speed at `position`: stops snapped, the rest in hundredths from 1 to 5; 1 for a position
// that is not a number or a width that is not positive.
double speedForSliderPosition(double position, double width);
// The third a speed belongs to, judged in hundredths: 0 below 2, 1 below 3, 2 from 3.
int speedSegment(double speed);
// Where a speed lies on the slider, 0 ... 1; 0 for a speed that is not a number.
double sliderFraction(double speed);

}  // namespace norvale
