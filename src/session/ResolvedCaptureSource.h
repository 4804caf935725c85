#pragma once
// A capture source made concrete for one take: what the stream captures, how large the
// picture is in points and pixels, where it lies on screen and what the take is called.

#include "platform/x11/ContentFilter.h"
#include "session/CaptureSource.h"

#include <QString>

#include <optional>
#include <vector>

namespace norvale {

struct ResolvedCaptureSource {
    explicit ResolvedCaptureSource(CaptureSource s) : source(std::move(s)) {}

    CaptureSource source;                       // a region carries its clipped rectangle
    platform::ContentFilter filter;
    std::optional<platform::Rect> sourceRect;   // display-relative points (top-left origin); regions only
    platform::Size pixelSize;                   // even, at least 2, at most kMaxPixelSide on the longer side
    platform::Size pointSize;
    double scale = 1;                           // pixels per point
    platform::Rect screenRect;                  // model coordinates
    uint32_t displayID = 0;                     // for a window: the display it lies on
    std::optional<uint32_t> windowID;           // windows only
    QString title;                              // for a window, partly the window's own title:
                                                // outside input, never a file name or command as is
    friend bool operator==(const ResolvedCaptureSource&, const ResolvedCaptureSource&) = default;

    static constexpr double kMaxPixelSide = 3840;
    // Scale assumed for a display the catalogue does not list.
    static constexpr double kFallbackScale = 2;
};

}  // namespace norvale
