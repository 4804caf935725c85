/*
 * Turns the Spaces of one display into cards. cards() filters and orders them, building each
 * through the constructor, which fixes title, subtitle and icons there and then. secondLine() is
 * worked out on every call, and there a Space's current flag outranks the subtitle.
 */
#include "picker/SpaceCard.h"

#include "capture/DisplayIdentity.h"
#include "picker/WindowListSection.h"

#include <algorithm>

namespace norvale {

SpaceCard::SpaceCard(SpaceInfo s, const std::vector<WindowInfo>& windows) : space(std::move(s)) {
    // With 9 applications the first 6 are kept, with 2 both are; without the minimum the end
    // iterator could pass the list's end.
    const size_t icons = std::min(space.appBundleIDs.size(), kMaximumIcons);
    iconBundleIDs.assign(space.appBundleIDs.begin(), space.appBundleIDs.begin() + static_cast<ptrdiff_t>(icons));
    if (const auto* full = std::get_if<SpaceInfo::FullScreen>(&space.kind)) {
        title = fullScreenTitle(full->appName);
        const auto window = std::find_if(windows.begin(), windows.end(),
                                         [&](const WindowInfo& w) { return w.id == full->windowID; });
        // Leaves the subtitle unset when the window isn't in the list, has no title, or is titled
        // just like its application, which would add nothing to the card.
        if (window != windows.end() && !window->title.isEmpty() && window->title != full->appName) {
            subtitle = window->title;
        }
    } else {
        title = kThisSpace;
    }
}

std::optional<QString> SpaceCard::secondLine() const {
    if (space.isCurrent) return kCurrent;
    return subtitle;
}

std::vector<SpaceCard> SpaceCard::cards(uint32_t displayID, const std::vector<SpaceInfo>& spaces,
                                        const std::vector<WindowInfo>& windows) {
    std::vector<SpaceCard> current;
    std::vector<SpaceCard> others;
    for (const SpaceInfo& space : spaces) {
        if (space.displayID != displayID) continue;
        const bool fullScreen = std::holds_alternative<SpaceInfo::FullScreen>(space.kind);
        if (!space.isCurrent && !fullScreen) continue;
        (space.isCurrent ? current : others).emplace_back(space, windows);
    }
    // Stable, so cards with equal titles keep the order of `spaces`.
    std::stable_sort(others.begin(), others.end(), [](const SpaceCard& a, const SpaceCard& b) {
        return WindowListSection::compareNames(a.title, b.title) < 0;
    });
    current.insert(current.end(), others.begin(), others.end());
    return current;
}

}  // namespace norvale
