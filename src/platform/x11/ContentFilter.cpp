/*
 * Builds a plain value from a display or window as it was when listed. Both makers keep the frame
 * in root coordinates and derive from it a content rectangle of the same size at the origin.
 * Display filters also gather what to leave out, by process and by window.
 */
#include "platform/x11/ContentFilter.h"

#include <algorithm>

namespace norvale::platform {

ContentFilter ContentFilter::forDisplay(const ShareableDisplay& display,
                                        const std::vector<ShareableApplication>& excludedApplications,
                                        const std::vector<ShareableWindow>& windows, int32_t ownProcessID) {
    ContentFilter filter;
    filter.kind = Kind::display;
    filter.displayID = display.displayID;
    filter.displayName = display.name;
    filter.rootFrame = display.frame;
    // A display at (1920, 0) of 2560 × 1440 gives (0, 0, 2560, 1440).
    filter.contentRect = {0, 0, display.frame.width(), display.frame.height()};
    filter.pointPixelScale = display.pointPixelScale;
    // Skips ids of 0 or below and those already listed, so our own process appears once even when
    // it is also among the excluded applications.
    auto addProcess = [&](int32_t pid) {
        if (pid > 0 && std::find(filter.excludedProcessIDs.begin(), filter.excludedProcessIDs.end(), pid) ==
                           filter.excludedProcessIDs.end())
            filter.excludedProcessIDs.push_back(pid);
    };
    addProcess(ownProcessID);
    for (const ShareableApplication& app : excludedApplications) addProcess(app.processID);
    for (const ShareableWindow& window : windows) {
        if (!window.owningApplication) continue;
        // Excluded applications are matched by their own equality, our process by its id, so our
        // windows are listed even when excludedApplications is empty.
        const bool excluded = std::find(excludedApplications.begin(), excludedApplications.end(),
                                        *window.owningApplication) != excludedApplications.end();
        const int32_t pid = window.owningApplication->processID;
        if (excluded || (pid > 0 && pid == ownProcessID)) filter.excludedWindowIDs.push_back(window.windowID);
    }
    return filter;
}

ContentFilter ContentFilter::forWindow(const ShareableWindow& window) {
    ContentFilter filter;
    filter.kind = Kind::window;
    filter.windowID = window.windowID;
    filter.rootFrame = window.frame;
    filter.contentRect = {0, 0, window.frame.width(), window.frame.height()};
    filter.pointPixelScale = window.pointPixelScale;
    return filter;
}

}  // namespace norvale::platform
