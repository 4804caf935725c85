#pragma once
// The rectangle of region mode and the pointer gesture on it, with the pure geometry used on it:
// the drag threshold, clamping into the display, aspect fitting, handle hits, snapping to
// window edges, resizing and the placement of the region's accessory. A plain value in the
// model's global space (points, y up); no windows, no side effects.

#include "picker/RegionHandle.h"
#include "platform/core/Geometry.h"

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace norvale {

struct RegionEditor {
    // The shorter side of anything drawn, fitted or resized, unless the display is smaller.
    static constexpr double kMinimumSide = 64;
    // How far the pointer must move before a press starts drawing.
    static constexpr double kDragThreshold = 3;
    static constexpr double kSnapDistance = 8;
    static constexpr double kHandleReach = 10;
    static constexpr double kEdgeReach = 5;

    struct Pending {
        platform::Point anchor;   // already snapped when snapping is on
        uint32_t displayID = 0;
        platform::Rect bounds;
        friend bool operator==(const Pending&, const Pending&) = default;
    };
    struct Drawing {
        platform::Point anchor;
        friend bool operator==(const Drawing&, const Drawing&) = default;
    };
    struct Moving {
        platform::Point start;   // the press point, never snapped
        platform::Rect original;
        friend bool operator==(const Moving&, const Moving&) = default;
    };
    struct Resizing {
        RegionHandle handle = RegionHandle::topLeft;
        platform::Rect original;
        friend bool operator==(const Resizing&, const Resizing&) = default;
    };
    using Interaction = std::variant<Pending, Drawing, Moving, Resizing>;

    // Vertical lines (x values) and horizontal lines (y values) that edges snap to.
    struct SnapLines {
        std::vector<double> x;
        std::vector<double> y;
        friend bool operator==(const SnapLines&, const SnapLines&) = default;
    };

    // What a point on a region hits: a handle, or the inside (no handle).
    struct Hit {
        std::optional<RegionHandle> handle;
        friend bool operator==(const Hit&, const Hit&) = default;
    };

    std::optional<uint32_t> displayID;
    platform::Rect bounds;                     // the display's frame; results stay inside it
    std::optional<platform::Rect> rect;        // none until drawn or restored
    std::optional<Interaction> interaction;    // the gesture in progress
    friend bool operator==(const RegionEditor&, const RegionEditor&) = default;

    // Advances the gesture to the pointer at `point` and stores the new rectangle.
    void drag(platform::Point point, std::optional<double> ratio, const std::optional<SnapLines>& snap);

    static platform::Rect clamp(const platform::Rect& rect, const platform::Rect& bounds);
    // Each edge rounded to a whole point (halves away from zero), then clamped.
    static platform::Rect roundedAndClamped(const platform::Rect& rect, const platform::Rect& bounds);
    static platform::Rect fit(const platform::Rect& rect, std::optional<double> ratio, const platform::Rect& bounds);
    // Corners first, then edges, then the inside; none outside.
    static std::optional<Hit> hit(platform::Point point, const platform::Rect& rect);
    static SnapLines snapTargets(const std::vector<platform::Rect>& rects);
    static double snap(double value, const std::vector<double>& lines);
    static double snapDelta(double minEdge, double maxEdge, const std::vector<double>& lines);
    static platform::Point snapOffset(const platform::Rect& rect, const SnapLines& lines);
    static platform::Rect drawnRect(platform::Point anchor, platform::Point pointer, std::optional<double> ratio,
                                    const platform::Rect& bounds);
    static platform::Rect resized(const platform::Rect& original, RegionHandle handle, platform::Point pointer,
                                  std::optional<double> ratio, const platform::Rect& bounds);
    // Where the accessory of `region` goes: under it when there is room, kept `gap` inside the
    // visible frame and clear of `avoiding` grown by `gap`.
    static platform::Point accessoryOrigin(const platform::Rect& region, platform::Size size,
                                           const platform::Rect& visibleFrame,
                                           const std::optional<platform::Rect>& avoiding, double gap);
};

}  // namespace norvale
