/*
 * Checks how the window list groups, orders and filters windows, and how its highlight behaves
 * while the user types, moves, or the catalogue changes. The sections are computed from the
 * windows and the query, and the visible rows are those sections read from top to bottom.
 * Highlight moves walk that same visible order, so a change in sorting or filtering also changes
 * what an arrow key reaches. All of it runs on fixed data, without any widgets or a display.
 */
#include "picker/WindowListModel.h"

#include <gtest/gtest.h>

using namespace norvale;
using Kind = WindowListSection::Kind;

namespace {

// The boolean is derived from the group, so a test window cannot claim to be on this desktop while
// its group says otherwise.
WindowInfo window(uint32_t id, const char* app, const char* title, WindowGroup group = WindowGroup::thisSpace()) {
    return {id, QString::fromUtf8(title), QString::fromUtf8(app), std::nullopt, 0, {}, std::holds_alternative<WindowGroup::ThisSpace>(group.value), group};
}

// Keeps the order, so comparing the result checks sorting as well as filtering.
std::vector<uint32_t> ids(const std::vector<WindowInfo>& windows) {
    std::vector<uint32_t> result;
    for (const WindowInfo& w : windows) result.push_back(w.id);
    return result;
}

// Ordered so that sorting is visible: Notes comes before Café and Atlas, and Item 10 before Item
// 9. Sorted by application and then title, the other-desktop group becomes 8, 6, 5, 4, while
// windows 1 to 3 keep the order given here.
const std::vector<WindowInfo> kWindows = {
    window(1, "Safari", "Start Page"),
    window(2, "Safari", "Documentation"),
    window(3, "Terminal", "bash"),
    window(4, "Notes", "Item 10", WindowGroup::otherSpaces()),
    window(5, "Notes", "Item 9", WindowGroup::otherSpaces()),
    window(6, "Café", "Menü", WindowGroup::otherSpaces()),
    window(7, "Keynote", "Talk", WindowGroup::fullScreen(2)),
    window(8, "Atlas", "Map", WindowGroup::otherSpaces()),
};

}  // namespace

TEST(WindowListModelTest, SearchAndSections) {
    struct Case {
        const char* name;
        const char* query;
        std::vector<Kind> kinds;
        std::vector<uint32_t> visible;
    };
    const Case cases[] = {
        {"no query: every window, this desktop in its own order, the rest sorted", "",
         {Kind::thisSpace, Kind::fullScreen, Kind::otherSpaces}, {1, 2, 3, 7, 8, 6, 5, 4}},
        {"two blanks filter nothing", "  ", {Kind::thisSpace, Kind::fullScreen, Kind::otherSpaces}, {1, 2, 3, 7, 8, 6, 5, 4}},
        {"every word must match", "saf doc", {Kind::thisSpace}, {2}},
        {"word order does not matter", "doc saf", {Kind::thisSpace}, {2}},
        {"case does not matter", "DOC", {Kind::thisSpace}, {2}},
        {"a word may span name and title", "notes item", {Kind::otherSpaces}, {5, 4}},
        {"accents are ignored both ways", "cafe menu", {Kind::otherSpaces}, {6}},
        {"accented query finds plain text", "térm", {Kind::thisSpace}, {3}},
        {"tabs and line breaks split words", "safari\tstart\n", {Kind::thisSpace}, {1}},
        {"nothing matches", "zebra", {}, {}},
    };
    // Each query goes through both the static function and a model, so the section kinds and the
    // flattened rows have to agree. A section left without matches must be absent, not present and
    // empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sections = WindowListSection::sections(kWindows, QString::fromUtf8(c.query));
        std::vector<Kind> kinds;
        for (const auto& s : sections) kinds.push_back(s.kind);
        EXPECT_EQ(kinds, c.kinds);
        WindowListModel model(kWindows, std::nullopt, std::nullopt, {}, {});
        model.setQuery(QString::fromUtf8(c.query));
        EXPECT_EQ(ids(model.visibleWindows()), c.visible);
    }
    // Digits compare as numbers: character by character, "Item 10" would come first because 1
    // sorts before 9.
    EXPECT_LT(WindowListSection::compareNames(QStringLiteral("Item 9"), QStringLiteral("Item 10")), 0);
    EXPECT_EQ(WindowListSection::compareNames(QStringLiteral("notes"), QStringLiteral("Notes")), 0);
    EXPECT_TRUE(WindowListSection::sections({}, QString()).empty());
}

TEST(WindowListModelTest, HighlightStartsMovesAndFollowsUpdates) {
    // Opening: the chosen window (even one no longer listed), else the first row.
    EXPECT_EQ(WindowListModel(kWindows, 5u, std::nullopt, {}, {}).highlightedID(), 5u);
    EXPECT_EQ(WindowListModel(kWindows, std::nullopt, std::nullopt, {}, {}).highlightedID(), 1u);
    EXPECT_EQ(WindowListModel({}, std::nullopt, std::nullopt, {}, {}).highlightedID(), std::nullopt);

    struct Case {
        const char* name;
        std::optional<uint32_t> start;
        std::vector<int> steps;
        std::optional<uint32_t> expected;
    };
    // Without a query the rows run 1, 2, 3, 7, 8, 6, 5, 4. From 3, two steps down therefore pass
    // the full-screen window 7 and land on 8, and from 5 the first step reaches the last row, 4,
    // where the others stay.
    const Case cases[] = {
        {"down from nothing takes the first", std::nullopt, {1}, 1u},
        {"up from nothing takes the last", std::nullopt, {-1}, 4u},
        {"a vanished chosen window acts like nothing", 99u, {-1}, 4u},
        {"walks the visible order across sections", 3u, {1, 1}, 8u},
        {"stops at the last row", 5u, {1, 1, 1}, 4u},
        {"stops at the first row", 2u, {-1, -1}, 1u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowListModel model(kWindows, c.start, std::nullopt, {}, {});
        // The constructor falls back to the first row when no window is given, so the "nothing
        // highlighted" cases have to clear it explicitly.
        if (!c.start) model.setHighlightedID(std::nullopt);
        for (int step : c.steps) model.moveHighlight(step);
        EXPECT_EQ(model.highlightedID(), c.expected);
    }

    WindowListModel model(kWindows, 3u, std::nullopt, {}, {});
    int windowsSpy = 0;
    QObject::connect(&model, &WindowListModel::windowsChanged, [&] { ++windowsSpy; });
    int highlightSpy = 0;
    QObject::connect(&model, &WindowListModel::highlightedIDChanged, [&] { ++highlightSpy; });
    // Window 3 moves to the top and the other desktops' windows disappear, but the highlight is
    // held by ID, so it stays on 3.
    std::vector<WindowInfo> reordered = {kWindows[2], kWindows[0], kWindows[1]};
    model.update(reordered, std::nullopt, std::nullopt);
    EXPECT_EQ(model.highlightedID(), 3u) << "the highlight follows its window";
    model.update(reordered, std::nullopt, std::nullopt);
    EXPECT_EQ(windowsSpy, 1) << "an equal list is no change";
    model.update({kWindows[0], kWindows[1]}, std::nullopt, SourceError::contentUnavailable(QStringLiteral("gone")));
    EXPECT_EQ(model.highlightedID(), 1u) << "its window gone: the first row";
    EXPECT_TRUE(model.problem().has_value());

    model.setQuery(QStringLiteral("doc"));
    EXPECT_EQ(model.highlightedID(), 2u) << "typing puts the highlight on the top row";
    EXPECT_EQ(model.highlightedWindow()->title, QStringLiteral("Documentation"));
    // The ID is accepted although the query hides window 1, so a caller about to act on the
    // highlight must use highlightedWindow(), which is empty here.
    model.setHighlightedID(1);
    EXPECT_EQ(model.highlightedWindow(), std::nullopt) << "a filtered-out row is not the highlighted window";
    model.setQuery(QStringLiteral("doc"));
    EXPECT_EQ(model.highlightedID(), 1u) << "the same text changes nothing";
    // The three changes are 3 to 1 when the window vanished, 1 to 2 on typing, and 2 to 1 by the
    // direct call. The reordering and the repeated query add none.
    EXPECT_EQ(highlightSpy, 3);
}
