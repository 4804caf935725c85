#pragma once
// Turns a level into the coloured segments of a meter bar running from -60 dB (empty) to
// 0 dB (full), and places the held-peak marker on it.

#include <optional>
#include <vector>

namespace norvale::MeterScale {

enum class Zone { green, yellow, red };

struct Segment {
    Zone zone = Zone::green;
    double start = 0;   // fractions of the bar
    double end = 0;
    friend bool operator==(const Segment&, const Segment&) = default;
};

// The zones' boundaries as single-precision values widened to double, as the bar draws them.
inline constexpr double kYellowStart = static_cast<double>(0.8f);
inline constexpr double kRedStart = static_cast<double>(0.95f);

// Position on the bar, 0...1; a level that is not a number gives 0.
double position(double db);
std::vector<Segment> segments(double db);
// The marker's left edge, clamped into the bar; none for a level at or below -60 dB or a bar
// not wider than the marker.
std::optional<double> markerOffset(double db, double barWidth, double markerWidth);

}  // namespace norvale::MeterScale
