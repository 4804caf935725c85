/*
 * Turns the platform's window catalogue into the rows a picker shows. fetchWindowList() reads the
 * catalogue and passes it to windowListOf(), which copies the windows, their stacking order and
 * the root-space conversion out of that one reading, so the three belong together. pickerWindows()
 * takes those pieces and the displays and builds a new list, leaving its inputs unchanged.
 */
#include "capture/WindowSnapshot.h"

#include "capture/DisplayIdentity.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace norvale {

WindowList windowListOf(const platform::ShareableContent& content) {
    WindowList list;
    for (const platform::ShareableWindow& w : content.windows) {
        WindowSnapshot s;
        s.id = w.windowID;
        s.title = w.title.value_or(QString());
        if (w.owningApplication) {
            s.appName = w.owningApplication->applicationName;
            s.bundleID = w.owningApplication->bundleIdentifier;
            // A process ID of 0 or below stays absent, so pickerWindows() can't take it for the
            // excluded process.
            if (w.owningApplication->processID > 0) s.pid = w.owningApplication->processID;
        }
        s.frame = w.frame;
        s.layer = w.windowLayer;
        s.isOnScreen = w.isOnScreen;
        list.snapshots.push_back(s);
    }
    list.order = content.onScreenOrder;
    list.rootSpace = content.layout.rootSpace;
    return list;
}

platform::Expected<WindowList, SourceError> fetchWindowList(platform::ShareableContentProviding& provider) {
    auto content = provider.shareableContent();
    if (!content) return platform::unexpected(sourceError(content.error()));
    return windowListOf(*content);
}

std::vector<WindowInfo> WindowSnapshot::pickerWindows(const std::vector<WindowSnapshot>& snapshots,
                                                      const std::vector<uint32_t>& order,
                                                      const std::vector<DisplayInfo>& displays, int32_t excludingPID,
                                                      const platform::X11RootSpace& rootSpace) {
    std::unordered_map<uint32_t, size_t> position;
    for (size_t i = 0; i < order.size(); ++i) position.emplace(order[i], i);   // the first index stays

    struct Entry {
        WindowInfo info;
        size_t orderPosition;   // past every listed window when missing from the order
    };
    std::vector<Entry> kept;
    for (const WindowSnapshot& s : snapshots) {
        if (s.layer != 0) continue;
        if (s.pid && *s.pid == excludingPID) continue;
        // Measured in root coordinates, before the conversion: 50 × 50 stays, 49 × 400 goes.
        if (s.frame.width() < kMinimumSide || s.frame.height() < kMinimumSide) continue;
        const platform::Rect frame = rootSpace.toModel(s.frame);
        const std::optional<uint32_t> filledDisplay = displayIDMatchingFrame(frame, displays);
        // A title of blanks counts as none here, though the entry keeps it as it is. Without a
        // title, a window needs a named application and must be on screen or fill a display.
        if (s.title.trimmed().isEmpty()) {
            const bool named = s.appName && !s.appName->isEmpty();
            if (!named || !(s.isOnScreen || filledDisplay)) continue;
        }
        WindowInfo info;
        info.id = s.id;
        info.title = s.title;
        info.appName = s.appName.value_or(QString());
        info.bundleID = s.bundleID;
        info.pid = s.pid.value_or(0);
        info.frame = frame;
        info.isOnScreen = s.isOnScreen;
        // Being on screen comes first, so a window that fills a display on the current desktop
        // still belongs to ThisSpace.
        if (s.isOnScreen) info.group = WindowGroup::thisSpace();
        else if (filledDisplay) info.group = WindowGroup::fullScreen(*filledDisplay);
        else info.group = WindowGroup::otherSpaces();
        const auto found = position.find(s.id);
        kept.push_back({info, found == position.end() ? std::numeric_limits<size_t>::max() : found->second});
    }
    // Off-screen entries compare as equal, and unlisted on-screen ones share the largest position,
    // so the stable sort keeps both in snapshot order. A off screen, B at 1, D unlisted but on
    // screen and C at 0 become C, B, D, A.
    std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) {
        if (a.info.isOnScreen != b.info.isOnScreen) return a.info.isOnScreen;
        if (!a.info.isOnScreen) return false;
        return a.orderPosition < b.orderPosition;
    });
    std::vector<WindowInfo> result;
    result.reserve(kept.size());
    for (Entry& e : kept) result.push_back(std::move(e.info));
    return result;
}

}  // namespace norvale
