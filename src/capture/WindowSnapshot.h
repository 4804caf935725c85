#pragma once
// One window as the desktop reports it (frame in root coordinates), and the pure function that
// turns the snapshots into the picker's grouped, ordered window list.

#include "session/DisplayInfo.h"
#include "session/SourceError.h"
#include "capture/WindowInfo.h"
#include "platform/core/Expected.h"
#include "platform/x11/ShareableContentProviding.h"

#include <QString>

#include <optional>
#include <vector>

namespace norvale {

struct WindowSnapshot {
    uint32_t id = 0;
    QString title;                       // empty when the window has none
    std::optional<QString> appName;      // these three are absent without an owning application
    std::optional<QString> bundleID;
    std::optional<int32_t> pid;
    platform::Rect frame;                // root coordinates
    int32_t layer = 0;
    bool isOnScreen = false;
    friend bool operator==(const WindowSnapshot&, const WindowSnapshot&) = default;

    static constexpr double kMinimumSide = 50;

    // Filters, converts, groups and orders: on-screen windows first in front-to-back `order`
    // (windows missing from it after the others), then the rest in snapshot order.
    static std::vector<WindowInfo> pickerWindows(const std::vector<WindowSnapshot>& snapshots,
                                                 const std::vector<uint32_t>& order,
                                                 const std::vector<DisplayInfo>& displays, int32_t excludingPID,
                                                 const platform::X11RootSpace& rootSpace);
};

struct WindowList {
    std::vector<WindowSnapshot> snapshots;
    std::vector<uint32_t> order;              // on-screen windows, front to back
    platform::X11RootSpace rootSpace;         // converts the snapshots' frames
};

// The snapshots of the windows of `content`, in its order.
WindowList windowListOf(const platform::ShareableContent& content);
// Reads the window list through `provider`. Blocks: call it off the GUI thread.
platform::Expected<WindowList, SourceError> fetchWindowList(platform::ShareableContentProviding& provider);

}  // namespace norvale
