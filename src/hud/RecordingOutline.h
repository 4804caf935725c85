#pragma once
// The geometry and look of the line drawn round a recorded window or region: where its panel
// goes, the line's rectangle and corner inside the panel, its widths, its dash pattern when
// paused, and its colours and opacities by phase. Pure functions over model rectangles (global,
// y up, points).

#include "session/DisplayInfo.h"

#include "platform/core/Geometry.h"

#include <optional>
#include <vector>

namespace norvale::RecordingOutline {

enum class Shape { region, window };
enum class Phase { countdown, recording, paused };
enum class Tint { recording, paused };

struct Outline {
    platform::Rect frame;      // the panel, global
    platform::Rect path;       // the line's centre, in the panel (origin bottom-left, y up)
    double cornerRadius = 0;
    double lineWidth = 0;
    double haloLineWidth = 0;
    friend bool operator==(const Outline&, const Outline&) = default;
};

struct Style {
    Tint tint = Tint::recording;
    double opacity = 1;
    double haloOpacity = 0;
    friend bool operator==(const Style&, const Style&) = default;
};

// The line's width and its halo's: thicker with increased contrast.
struct Widths {
    double line;
    double halo;
};
Widths widths(bool increaseContrast);

// The outline round `area`, or none when nothing is to be drawn: an empty or infinite area, or
// one that is a whole display (within a point, also below the display's top safe-area inset).
std::optional<Outline> layout(const platform::Rect& area, Shape shape, bool increaseContrast,
                              const std::vector<DisplayInfo>& displays);

// Dash and gap lengths in points for the paused phase, stretched so a whole number of periods
// goes round the outline; none in the other phases.
std::optional<std::vector<double>> dashPattern(Phase phase, const Outline& outline);

Style style(Phase phase, bool increaseContrast);

}  // namespace norvale::RecordingOutline
