/*
 * Sorts windows into one current space per display plus one space per hidden window that fills a
 * display. On-screen windows go through currentSpace, which picks each window's display by
 * overlap; off-screen ones must match a display's frame instead. Everything is computed afresh
 * from the two lists, and nothing is kept between calls.
 */
#include "capture/PublicSpacesProvider.h"

#include "capture/DisplayIdentity.h"

#include <algorithm>

namespace norvale {

namespace {

// The display a window overlaps most; the first of equal overlaps wins.
std::optional<uint32_t> bestDisplayOf(const WindowInfo& window, const std::vector<DisplayInfo>& displays) {
    const std::optional<DisplayInfo> best = displayBestMatching(window.frame, displays);
    if (!best) return std::nullopt;
    return best->id;
}

bool matches(const WindowInfo& window, const DisplayInfo& display) {
    // Passing a list of one restricts the match to this display.
    return displayIDMatchingFrame(window.frame, {display}).has_value();
}

SpaceInfo currentSpace(const DisplayInfo& display, const std::vector<WindowInfo>& windows,
                       const std::vector<DisplayInfo>& displays) {
    std::vector<const WindowInfo*> collected;
    for (const WindowInfo& w : windows) {
        // A window straddling two displays counts on one only, and a window with no best display
        // on none, because an empty optional never equals an ID.
        if (w.isOnScreen && bestDisplayOf(w, displays) == display.id) collected.push_back(&w);
    }
    SpaceInfo space;
    space.id = QStringLiteral("current-") + QString::number(display.id);
    space.displayID = display.id;
    space.isCurrent = true;
    space.kind = SpaceInfo::Desktop{};
    auto filling = std::find_if(collected.begin(), collected.end(), [&](const WindowInfo* w) { return matches(*w, display); });
    if (filling != collected.end()) {
        const int32_t pid = (*filling)->pid;
        // A filling window is not enough: if pid 10 fills the display and pid 20 also has a window
        // there, the space stays a Desktop.
        const bool alone = std::all_of(collected.begin(), collected.end(), [&](const WindowInfo* w) { return w->pid == pid; });
        if (alone) space.kind = SpaceInfo::FullScreen{(*filling)->appName, (*filling)->id};
    }
    for (const WindowInfo* w : collected) {
        space.windowIDs.push_back(w->id);
        if (w->bundleID && std::find(space.appBundleIDs.begin(), space.appBundleIDs.end(), *w->bundleID) ==
                               space.appBundleIDs.end())
            space.appBundleIDs.push_back(*w->bundleID);
    }
    return space;
}

}  // namespace

std::vector<SpaceInfo> PublicSpacesProvider::spaces(const std::vector<DisplayInfo>& displays,
                                                    const std::vector<WindowInfo>& windows) const {
    std::vector<SpaceInfo> result;
    for (const DisplayInfo& display : displays) {
        result.push_back(currentSpace(display, windows, displays));
        for (const WindowInfo& w : windows) {
            if (w.isOnScreen) continue;
            // Off-screen windows that fill no display appear in no space.
            if (displayIDMatchingFrame(w.frame, displays) != display.id) continue;
            SpaceInfo space;
            // The prefixes keep IDs apart when numbers coincide: display 5 gives "current-5",
            // window 5 gives "full-screen-5".
            space.id = QStringLiteral("full-screen-") + QString::number(w.id);
            space.displayID = display.id;
            space.kind = SpaceInfo::FullScreen{w.appName, w.id};
            space.isCurrent = false;
            space.windowIDs = {w.id};
            if (w.bundleID) space.appBundleIDs = {*w.bundleID};
            result.push_back(space);
        }
    }
    return result;
}

}  // namespace norvale
