#pragma once
// What a screen stream captures: one display (leaving out our own windows) or one window.
// Made when a capture source is resolved and handed unchanged to the stream, which applies it
// again whenever windows come and go, so our own windows stay out even when they open later.

#include "platform/core/Geometry.h"
#include "platform/x11/ShareableContent.h"

#include <cstdint>
#include <vector>

namespace norvale::platform {

struct ContentFilter {
    enum class Kind { display, window };

    Kind kind = Kind::display;
    uint32_t displayID = 0;                   // display filters
    QString displayName;                      // the monitor's name, for display filters
    uint32_t windowID = 0;                    // window filters
    Rect rootFrame;                           // the display's or window's frame when made, root coordinates
    std::vector<uint32_t> excludedWindowIDs;  // our windows seen when the filter was made
    std::vector<int32_t> excludedProcessIDs;  // whose windows are always left out
    Rect contentRect;                         // the captured content, points, origin top-left of the content
    double pointPixelScale = 0;               // 0 when unknown

    // A display with the windows of `excludedApplications` left out, besides `ownProcessID`'s.
    static ContentFilter forDisplay(const ShareableDisplay& display,
                                    const std::vector<ShareableApplication>& excludedApplications,
                                    const std::vector<ShareableWindow>& windows, int32_t ownProcessID);
    // A single window, wherever it is.
    static ContentFilter forWindow(const ShareableWindow& window);

    friend bool operator==(const ContentFilter&, const ContentFilter&) = default;
};

}  // namespace norvale::platform
