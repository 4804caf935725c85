#pragma once
// Pure geometry of the camera bubble: clamping, snap targets, edge snapping, the corner grab
// areas and the frames of the windows around it. Rectangles have y up (the top edge is max y).
//
// The bubble's outline is a rounded square with curvature-continuous corners: each corner is a
// quarter of the superellipse |x|^4 + |y|^4 = 1 scaled to the corner radius, so the curvature
// falls to zero where the corner meets a straight edge. `outline` gives that path; drawing the
// bubble and measuring its corner inset both use it.

#include "platform/core/Geometry.h"
#include "session/BubbleShadow.h"

#include <QPainterPath>

#include <array>
#include <optional>
#include <utility>

namespace norvale::BubbleGeometry {

enum class Anchor { topLeft, top, topRight, left, right, bottomLeft, bottom, bottomRight };
inline constexpr std::array<Anchor, 8> kAllAnchors = {Anchor::topLeft, Anchor::top, Anchor::topRight, Anchor::left,
                                                       Anchor::right, Anchor::bottomLeft, Anchor::bottom, Anchor::bottomRight};
bool isCorner(Anchor anchor);

struct SnapTarget {
    Anchor anchor = Anchor::topLeft;
    platform::Point center;
    friend bool operator==(const SnapTarget&, const SnapTarget&) = default;
};

// Per axis, the nearest position at which a square of `side` centred there lies inside `rect`;
// the rectangle's middle on an axis too short for the square.
platform::Point clampCenter(platform::Point point, double side, const platform::Rect& rect);
// One target per anchor, in anchor order.
std::array<SnapTarget, 8> snapTargets(double side, const platform::Rect& rect);
// The nearest target within `distance`, corners first; ties go to the earlier anchor.
std::optional<SnapTarget> nearestSnapTarget(platform::Point point, double side, const platform::Rect& rect, double distance);
// Which edges the bubble touches: (−1 left, +1 right, 0 neither), (−1 bottom, +1 top, 0).
std::pair<int, int> edgeSnap(const platform::Rect& bubble, const platform::Rect& screen);

// The outline of a bubble of `side` with `cornerRadius` (fraction of the side, 0 to 0.5) in
// the square (0, 0, side, side).
QPainterPath outline(double side, double cornerRadius);
// How far inside its bounding square the outline lies along the diagonal at a corner.
double cornerInset(double side, double cornerRadius);
// The resize corner under `point`, if any.
std::optional<Anchor> corner(platform::Point point, const platform::Rect& bubble, double cornerInset);

// The square window carrying the bubble, with room for its shadow.
platform::Rect panelFrame(const platform::Rect& bubble, const BubbleShadow& shadow);
// Origin of the larger window used while the camera picture is being framed.
platform::Point framingPanelOrigin(const platform::Rect& bubble, const BubbleShadow& shadow);
// Where the framing bar goes: below the bubble, or above it when there is no room below.
platform::Rect framingBarFrame(platform::Size bar, const platform::Rect& bubble, const platform::Rect& screen);

}  // namespace norvale::BubbleGeometry
