/*
 * Checks how Spaces are worked out from nothing more than the displays and the window list. Small
 * builders make the windows and the expected Spaces, and each row compares the whole result in
 * order. Every display gets one current Space holding the on-screen windows assigned to it, and an
 * off-screen window that fills a display gets a full-screen Space of its own.
 */
#include "capture/PublicSpacesProvider.h"

#include <gtest/gtest.h>

using namespace norvale;
using platform::Rect;

namespace {

// The side display starts where the main one ends, so a window can straddle x 1440.
const DisplayInfo kMain{1, QStringLiteral("Main"), {0, 0, 1440, 900}, 2, true, 0};
const DisplayInfo kSide{2, QStringLiteral("Side"), {1440, 0, 1512, 982}, 2, false, 32};

// The group follows from the on-screen flag, so the two can't disagree in a row.
WindowInfo window(uint32_t id, int32_t pid, std::optional<QString> bundle, Rect frame, bool onScreen,
                  QString app = QStringLiteral("App")) {
    return {id, QStringLiteral("W"), app, bundle, pid, frame, onScreen,
            onScreen ? WindowGroup::thisSpace() : WindowGroup::otherSpaces()};
}

// The identifier is built from the display's number, so it stays the same when the windows change.
SpaceInfo current(uint32_t display, SpaceInfo::Kind kind, std::vector<uint32_t> ids, std::vector<QString> bundles) {
    return {QStringLiteral("current-") + QString::number(display), display, kind, true, ids, bundles};
}

// Here the identifier comes from the window, as one display can have several such Spaces. None of
// them is current.
SpaceInfo fullScreenSpace(uint32_t display, uint32_t windowID, QString app, std::vector<QString> bundles) {
    return {QStringLiteral("full-screen-") + QString::number(windowID), display, SpaceInfo::FullScreen{app, windowID}, false,
            {windowID}, bundles};
}

TEST(PublicSpacesProviderTest, DerivesSpacesFromDisplaysAndWindows) {
    const SpaceInfo::Kind desktop = SpaceInfo::Desktop{};
    struct Case {
        const char* name;
        std::vector<DisplayInfo> displays;
        std::vector<WindowInfo> windows;
        std::vector<SpaceInfo> spaces;
    };
    // A covering window makes the current Space full screen only while no other process has a
    // window there, and the name comes from the covering window. A window from 1340 to 1740 has
    // 100 points on the main display and 300 on the side one, so it goes to the side. From 1240 to
    // 1640 it has 200 on each and stays with the earlier. Windows 1 and 2 belong to different
    // processes but share a bundle, which is listed once, and window 3 adds no bundle.
    const Case cases[] = {
        {"no displays", {}, {window(1, 10, "a", {0, 0, 100, 100}, true)}, {}},
        {"two ordinary windows of different apps",
         {kMain},
         {window(1, 10, "a", {0, 0, 300, 200}, true), window(2, 20, "b", {50, 50, 300, 200}, true)},
         {current(1, desktop, {1, 2}, {"a", "b"})}},
        {"one process whose window covers the display",
         {kMain},
         {window(1, 10, "a", {100, 100, 300, 200}, true), window(2, 10, "a", {0, 0, 1440, 900}, true, QStringLiteral("Movie"))},
         {current(1, SpaceInfo::FullScreen{QStringLiteral("Movie"), 2}, {1, 2}, {"a"})}},
        {"a small window of another process as well",
         {kMain},
         {window(2, 10, "a", {0, 0, 1440, 900}, true), window(3, 20, "b", {10, 10, 200, 200}, true)},
         {current(1, desktop, {2, 3}, {"a", "b"})}},
        {"off-screen windows covering the side display, also below its housing",
         {kMain, kSide},
         {window(5, 10, "a", {1440, 0, 1512, 982}, false, QStringLiteral("Game")),
          window(6, 30, std::nullopt, {1440, 0, 1512, 950}, false, QStringLiteral("Slides")),
          window(7, 40, "c", {10, 10, 300, 200}, false)},
         {current(1, desktop, {}, {}), current(2, desktop, {}, {}), fullScreenSpace(2, 5, QStringLiteral("Game"), {"a"}),
          fullScreenSpace(2, 6, QStringLiteral("Slides"), {})}},
        {"a window across two displays belongs to the larger overlap",
         {kMain, kSide},
         {window(8, 10, "a", {1340, 100, 400, 200}, true)},
         {current(1, desktop, {}, {}), current(2, desktop, {8}, {"a"})}},
        {"equal overlaps go to the earlier display",
         {kMain, kSide},
         {window(8, 10, "a", {1240, 100, 400, 200}, true)},
         {current(1, desktop, {8}, {"a"}), current(2, desktop, {}, {})}},
        {"two windows of one app list it once",
         {kMain},
         {window(1, 10, "a", {0, 0, 300, 200}, true), window(2, 11, "a", {50, 50, 300, 200}, true),
          window(3, 12, std::nullopt, {60, 60, 300, 200}, true)},
         {current(1, desktop, {1, 2, 3}, {"a"})}},
    };
    const PublicSpacesProvider provider;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SpaceInfo> spaces = provider.spaces(c.displays, c.windows);
        // The sizes must match before the loop indexes both lists.
        ASSERT_EQ(spaces.size(), c.spaces.size());
        // Order counts: the current Spaces come first in display order, then the full-screen ones
        // in window order, as with windows 5 and 6.
        for (size_t i = 0; i < spaces.size(); ++i) {
            SCOPED_TRACE(spaces[i].id.toStdString());
            EXPECT_EQ(spaces[i], c.spaces[i]);
        }
    }
}

}  // namespace
