/*
 * Checks the rules that tie points, rectangles and windows to a display, and the names shown for
 * sources. Fixed display lists go into the lookups, which answer with a display, an identifier or
 * nothing, and most rows sit on a tie or just beside a limit. A layout in root space is then
 * converted to the display records those lookups take. The last test needs a running X server,
 * because it asks for a monitor's identifier by atom.
 */
#include "capture/DisplayIdentity.h"
#include "support/MissingService.h"

#include <QUuid>
#include <gtest/gtest.h>

using namespace norvale;
using platform::Point;
using platform::Rect;
using platform::Size;

namespace {

// Each display has scale 2, and the one with identifier 1 is the main display.
DisplayInfo display(uint32_t id, Rect frame, double inset = 0, QString name = {}) {
    return {id, name, frame, 2, id == 1, inset};
}

// Two displays with a 200-point gap between them.
const std::vector<DisplayInfo> kGapped = {display(1, {0, 0, 1000, 800}), display(2, {1200, 0, 1000, 800})};

TEST(DisplayIdentityTest, DisplayContainingAPointOrTheNearest) {
    struct Case {
        const char* name;
        Point point;
        // Every row needs a value, since the check below dereferences it. With at least one
        // display there is always a nearest.
        std::optional<uint32_t> id;
    };
    // At x 1100 both displays are 100 points away, and the earlier one wins. A right edge isn't
    // part of its display, so x 1000 is found by its distance of 0, not by containment.
    const Case cases[] = {
        {"inside the second", {1500, 400}, 2},
        {"gap, 100 from the first and 40 from the second", {1160, 400}, 2},
        {"gap, equally near both", {1100, 400}, 1},
        {"below both, nearer the first", {500, -50}, 1},
        {"on the first's right edge (outside, distance 0)", {1000, 400}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = displayContaining(c.point, kGapped);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->id, *c.id);
    }
    // An empty list is the case with no answer.
    EXPECT_FALSE(displayContaining({0, 0}, {}).has_value());
}

TEST(DisplayIdentityTest, DisplayBestMatchingARectangle) {
    struct Case {
        const char* name;
        Rect rect;
        std::optional<uint32_t> id;
    };
    // The overlapping area decides. From 900 to 1400 the rectangle covers 100 points of the first
    // display and 200 of the second. Ending at 1300 it covers 100 of each, and the earlier is
    // kept. From 1000 to 1200 it just fills the gap, and touching edges counts as no overlap.
    const Case cases[] = {
        {"mostly on the second", {900, 100, 500, 100}, 2},
        {"equal overlaps keep the first", {900, 100, 400, 100}, 1},
        {"only touches an edge", {1000, 100, 200, 100}, std::nullopt},
        {"far away", {5000, 5000, 10, 10}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = displayBestMatching(c.rect, kGapped);
        EXPECT_EQ(found ? std::optional<uint32_t>(found->id) : std::nullopt, c.id);
    }
}

TEST(DisplayIdentityTest, DisplayWhoseFrameAWindowFills) {
    // The second display has a 32-point housing, so a window below it is 982 − 32 = 950 high.
    const std::vector<DisplayInfo> displays = {display(1, {0, 0, 1920, 1080}), display(7, {1920, 0, 1512, 982}, 32)};
    struct Case {
        const char* name;
        Rect rect;
        std::optional<uint32_t> id;
    };
    // An edge may be off by 0.8 points but not by 1.2. Because y grows upwards, a window below the
    // housing starts at y 0, while one starting at 32 leaves the strip free at the wrong end.
    const Case cases[] = {
        {"0.8 point off in x", {0.8, 0, 1920, 1080}, 1},
        {"1.2 points off in x", {1.2, 0, 1920, 1080}, std::nullopt},
        {"below a display housing", {1920, 0, 1512, 950}, 7},
        {"the whole display with a housing", {1920, 0, 1512, 982}, 7},
        {"housing strip kept at the bottom instead", {1920, 32, 1512, 950}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(displayIDMatchingFrame(c.rect, displays), c.id);
    }
}

TEST(DisplayIdentityTest, SourceNames) {
    struct Case {
        const char* name;
        QString actual;
        QString expected;
    };
    // 639.5 becomes 640 and 359.4 becomes 359. In the title with control characters, the newline
    // and the escape each turn into a space, while the printable rest of the sequence stays.
    const Case cases[] = {
        {"dimensions round halves away from zero", dimensionsText(Size{639.5, 359.4}), QStringLiteral("640 × 359")},
        {"full screen without a name", fullScreenTitle({}), QStringLiteral("App (full screen)")},
        {"full screen", fullScreenTitle(QStringLiteral("Notes")), QStringLiteral("Notes (full screen)")},
        {"name equal to the title", windowTitle(QStringLiteral("Notes"), QStringLiteral("Notes")), QStringLiteral("Notes")},
        {"title trimmed after the name", windowTitle(QStringLiteral("Notes"), QStringLiteral("  List \n")),
         QStringLiteral("Notes — List")},
        {"no name: the trimmed title", windowTitle({}, QStringLiteral(" List ")), QStringLiteral("List")},
        {"no name, blank title", windowTitle({}, QStringLiteral("   ")), QStringLiteral("Window")},
        {"control characters inside a title", windowTitle(QStringLiteral("Term"), QStringLiteral("a\nb\x1b[2Jc")),
         QStringLiteral("Term — a b [2Jc")},
        {"one display, any name", spaceTitle(QStringLiteral("DP-1"), 1), QStringLiteral("This Space")},
        {"two displays, no name", spaceTitle({}, 2), QStringLiteral("This Space")},
        {"two displays with a name", spaceTitle(QStringLiteral("DP-1"), 2), QStringLiteral("This Space on DP-1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(DisplayIdentityTest, DisplaysOfALayoutInModelCoordinates) {
    platform::DisplayLayout layout;
    layout.displays = {
        {10, QStringLiteral("LEFT"), {0, 0, 1280, 1024}, 1, false, 0},
        {11, QStringLiteral("MAIN"), {1280, 200, 1920, 1080}, 1, true, 0},
        {0, QStringLiteral("NO-ID"), {3200, 0, 800, 600}, 1, false, 0},
    };
    // The main display isn't at the root corner, so both axes shift. Its bottom edge is at 200 +
    // 1080 = 1280, which puts the left display at x 0 − 1280 = −1280 and y 1280 − 1024 = 256.
    layout.rootSpace = {{1280, 200, 1920, 1080}};
    const std::vector<DisplayInfo> displays = displaysOf(layout);
    ASSERT_EQ(displays.size(), 2u) << "a display without an identifier is left out";
    EXPECT_EQ(displays[0], (DisplayInfo{10, QStringLiteral("LEFT"), {-1280, 256, 1280, 1024}, 1, false, 0}));
    EXPECT_EQ(displays[1], (DisplayInfo{11, QStringLiteral("MAIN"), {0, 0, 1920, 1080}, 1, true, 0}));
}

TEST(DisplayIdentityTest, DisplayIdentifierIsStableAndNamedByTheMonitor) {
    if (!std::getenv("DISPLAY")) NORVALE_MISSING_SERVICE() << "needs an X display";
    // Atom 1 always exists (PRIMARY), so it stands in for a monitor name here.
    const QString first = displayIdentifier(1);
    // Text that isn't a UUID would parse to a null one.
    EXPECT_FALSE(QUuid::fromString(first).isNull()) << first.toStdString();
    // Asking twice must give the same text, or a stored identifier would not find its display
    // again.
    EXPECT_EQ(displayIdentifier(1), first);
    EXPECT_NE(displayIdentifier(2), first);
}

}  // namespace
