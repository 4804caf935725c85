#pragma once
// One card of the Space strip: a Space of a display the user can choose (its current desktop,
// or a desktop one application fills full screen), with a title, a second line and the
// applications whose icons it shows. Values, rebuilt from the catalogue on every update.

#include "capture/SpaceInfo.h"
#include "capture/WindowInfo.h"

#include <QString>

#include <optional>
#include <vector>

namespace norvale {

struct SpaceCard {
    static constexpr size_t kMaximumIcons = 6;
    static inline const QString kThisSpace = QStringLiteral("This Space");
    static inline const QString kCurrent = QStringLiteral("Current");

    SpaceInfo space;
    QString title;
    std::optional<QString> subtitle;
    std::vector<QString> iconBundleIDs;   // at most kMaximumIcons
    friend bool operator==(const SpaceCard&, const SpaceCard&) = default;

    SpaceCard() = default;
    SpaceCard(SpaceInfo space, const std::vector<WindowInfo>& windows);

    const QString& id() const { return space.id; }
    // "Current" for a current Space, else the subtitle; none without either.
    std::optional<QString> secondLine() const;

    // The cards of one display: its current Spaces first, then its full-screen Spaces by title
    // (numbers compared as numbers); desktops that are not current get none.
    static std::vector<SpaceCard> cards(uint32_t displayID, const std::vector<SpaceInfo>& spaces,
                                        const std::vector<WindowInfo>& windows);
};

}  // namespace norvale
