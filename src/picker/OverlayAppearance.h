#pragma once
// What one overlay draws: the chosen thing undimmed and outlined, the thing under the pointer
// tinted, and whether the region's handles go round the chosen rectangle.

#include "platform/core/Geometry.h"

#include <optional>

namespace norvale {

struct OverlayAppearance {
    std::optional<platform::Rect> hole;
    std::optional<platform::Rect> highlight;
    bool showsHandles = false;
    friend bool operator==(const OverlayAppearance&, const OverlayAppearance&) = default;
};

}  // namespace norvale
