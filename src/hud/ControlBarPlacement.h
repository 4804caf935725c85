#pragma once
// Where the control bar goes during a take: which display it uses, its home beside a recorded
// area, and how it steps aside when the camera bubble would cover it. Pure functions over
// global rectangles (origin bottom-left of the main display, y up). The bar's anchor is the
// centre of its bottom edge: for anchor (x, y) and size (w, h) the bar is (x - w/2, y, w, h).

#include "platform/core/Geometry.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace norvale::ControlBarPlacement {

// What the bar is placed against.
struct Target {
    enum class Case { area, screen, otherDisplay };
    Case kind = Case::screen;
    platform::Rect area;   // `area` only: the recorded area on screen

    static Target forArea(platform::Rect rect) { return {Case::area, rect}; }
    static Target screen() { return {Case::screen, {}}; }
    static Target otherDisplay() { return {Case::otherDisplay, {}}; }
    friend bool operator==(const Target& a, const Target& b) {
        return a.kind == b.kind && (a.kind != Case::area || a.area == b.area);
    }
};

// The side of the bubble the bar was last moved to.
enum class Nudge { left, right, up, down };

// One per take, kept by the bar's controller.
struct Take {
    Target target;
    std::optional<platform::Point> draggedHome;   // where the user left the bar this take
    std::optional<Nudge> nudge;
    friend bool operator==(const Take&, const Take&) = default;
};

struct AreaAnchor {
    platform::Point anchor;
    bool inside = false;   // no room outside the area: the bar sits inside it at the bottom
    friend bool operator==(const AreaAnchor&, const AreaAnchor&) = default;
};

struct Avoidance {
    platform::Point anchor;
    std::optional<Nudge> nudge;
    friend bool operator==(const Avoidance&, const Avoidance&) = default;
};

// The display for the bar: another one than the recorded display when preferred and present,
// else the recorded one when listed, else the first; none for an empty list.
std::optional<uint32_t> display(uint32_t recording, const std::vector<uint32_t>& displays, bool prefersSecondary);

// Below the area when there is room in `visible`, else above it, else inside at the bottom.
AreaAnchor areaAnchor(const platform::Rect& area, platform::Size size, const platform::Rect& visible);

// Moves the bar at `start` off the bubble (grown by a margin), trying the previous nudge first.
Avoidance avoidingBubble(platform::Point start, bool inside, const std::optional<platform::Rect>& bubble,
                         std::optional<Nudge> previous, platform::Size size, const platform::Rect& visible);

// The anchor moved so the bar lies within `frame` (centred or at the bottom when too big).
platform::Point clampedAnchor(platform::Point anchor, platform::Size size, const platform::Rect& frame);

// Origins and sizes each within one point.
bool isNearlyEqual(const platform::Rect& a, const platform::Rect& b);

// The bar's rectangle for an anchor.
platform::Rect barRect(platform::Point anchor, platform::Size size);

}  // namespace norvale::ControlBarPlacement
