#pragma once
// One headed group of the window list (this desktop, full-screen windows, other desktops) and
// the search that builds the groups from the catalogue's windows and the typed query.

#include "capture/WindowInfo.h"

#include <QString>

#include <array>
#include <vector>

namespace norvale {

struct WindowListSection {
    // In the order the sections are shown.
    enum class Kind { thisSpace, fullScreen, otherSpaces };
    static constexpr std::array<Kind, 3> kAllKinds = {Kind::thisSpace, Kind::fullScreen, Kind::otherSpaces};

    Kind kind = Kind::thisSpace;
    std::vector<WindowInfo> windows;   // never empty in a built section
    friend bool operator==(const WindowListSection&, const WindowListSection&) = default;

    // The non-empty sections of the windows whose application name and title contain every
    // word of `query`. This desktop keeps the catalogue's front-to-back order; the others are
    // sorted by application name, then title, numbers compared as numbers.
    static std::vector<WindowListSection> sections(const std::vector<WindowInfo>& windows, const QString& query);
    // Case- and accent-insensitive substring test.
    static bool searchContains(const QString& text, const QString& word);
    // Locale-aware, case-insensitive, numeric-aware order: negative, zero or positive.
    static int compareNames(const QString& a, const QString& b);
};

}  // namespace norvale
