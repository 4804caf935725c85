/*
 * Maps a resize handle to its point on a rectangle, the axes it can move and its cursor, by
 * functions of their arguments alone with no shared state.
 */
#include "picker/RegionHandle.h"

namespace norvale {

platform::Point handlePoint(RegionHandle handle, const platform::Rect& r) {
    switch (handle) {
    case RegionHandle::topLeft: return {r.minX(), r.maxY()};
    case RegionHandle::top: return {r.midX(), r.maxY()};
    case RegionHandle::topRight: return {r.maxX(), r.maxY()};
    case RegionHandle::right: return {r.maxX(), r.midY()};
    case RegionHandle::bottomRight: return {r.maxX(), r.minY()};
    case RegionHandle::bottom: return {r.midX(), r.minY()};
    case RegionHandle::bottomLeft: return {r.minX(), r.minY()};
    case RegionHandle::left: return {r.minX(), r.midY()};
    }
    return {};
}

// Only top and bottom leave x alone; the corners answer true here and in movesY, which is how
// isCorner finds them.
bool movesX(RegionHandle handle) { return handle != RegionHandle::top && handle != RegionHandle::bottom; }

bool movesY(RegionHandle handle) { return handle != RegionHandle::left && handle != RegionHandle::right; }

bool isCorner(RegionHandle handle) { return movesX(handle) && movesY(handle); }

Qt::CursorShape cursor(RegionHandle handle) {
    switch (handle) {
    case RegionHandle::topLeft:
    // The F diagonal runs from top left to bottom right on screen and the B diagonal the other
    // way, so opposite corners share a cursor.
    case RegionHandle::bottomRight: return Qt::SizeFDiagCursor;
    case RegionHandle::topRight:
    case RegionHandle::bottomLeft: return Qt::SizeBDiagCursor;
    case RegionHandle::top:
    case RegionHandle::bottom: return Qt::SizeVerCursor;
    case RegionHandle::right:
    case RegionHandle::left: return Qt::SizeHorCursor;
    }
    return Qt::ArrowCursor;
}

}  // namespace norvale
