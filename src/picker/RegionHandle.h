#pragma once
// The eight handles round a region, named as they appear on screen (top is the larger y in the
// model's y-up space, so `topLeft` sits at (minX, maxY)), in the order they are listed and drawn.

#include "platform/core/Geometry.h"

#include <Qt>

#include <array>

namespace norvale {

enum class RegionHandle { topLeft, top, topRight, right, bottomRight, bottom, bottomLeft, left };

inline constexpr std::array<RegionHandle, 8> kAllRegionHandles = {
    RegionHandle::topLeft,     RegionHandle::top,    RegionHandle::topRight,   RegionHandle::right,
    RegionHandle::bottomRight, RegionHandle::bottom, RegionHandle::bottomLeft, RegionHandle::left};

// Where the handle sits on `rect`.
platform::Point handlePoint(RegionHandle handle, const platform::Rect& rect);
bool movesX(RegionHandle handle);
bool movesY(RegionHandle handle);
bool isCorner(RegionHandle handle);
// The resize cursor that matches the handle's position.
Qt::CursorShape cursor(RegionHandle handle);

}  // namespace norvale
