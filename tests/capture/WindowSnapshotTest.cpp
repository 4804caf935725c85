/*
 * Checks how window snapshots become the list a picker shows: which are dropped, which group the
 * rest fall into, their order and their converted frames. Three tests build snapshots by hand and
 * pass them through pick, which fixes the displays, the root space and our own process id; the
 * last starts a step earlier, from shareable content. Snapshot frames count y downwards from the
 * root's top, display frames upwards from the main display's bottom.
 */
#include "capture/WindowSnapshot.h"

#include <gtest/gtest.h>

using namespace norvale;
using platform::Rect;

namespace {

constexpr int32_t kOwnPID = 4242;
// Main display 1440 × 900 at the root's corner; a second display 1512 × 982 to its right whose
// top 32 points lie under a housing.
const platform::X11RootSpace kSpace{{0, 0, 1440, 900}};
// Side's top is level with the root's, so its y is 900 - 0 - 982 = -82.
const std::vector<DisplayInfo> kDisplays = {
    {1, QStringLiteral("Main"), {0, 0, 1440, 900}, 2, true, 0},
    {2, QStringLiteral("Side"), {1440, -82, 1512, 982}, 2, false, 32},
};

// The bundle id is the app's name in lower case, and absent when the app is. By default the
// snapshot belongs to process 100 on layer 0, which passes the own-process and layer filters.
WindowSnapshot snapshot(uint32_t id, QString title, Rect rootFrame, bool onScreen, std::optional<QString> app = QStringLiteral("Editor"),
                        std::optional<int32_t> pid = 100, int32_t layer = 0) {
    WindowSnapshot s;
    s.id = id;
    s.title = std::move(title);
    s.appName = app;
    s.bundleID = app ? std::optional<QString>(app->toLower()) : std::nullopt;
    s.pid = pid;
    s.frame = rootFrame;
    s.layer = layer;
    s.isOnScreen = onScreen;
    return s;
}

std::vector<WindowInfo> pick(const std::vector<WindowSnapshot>& snapshots, const std::vector<uint32_t>& order = {}) {
    return WindowSnapshot::pickerWindows(snapshots, order, kDisplays, kOwnPID, kSpace);
}

TEST(WindowSnapshotTest, FiltersAndGroupsWindows) {
    struct Case {
        const char* name;
        WindowSnapshot snapshot;
        std::optional<WindowGroup> group;   // none: not listed
    };
    // The size limit is 50 points, checked from both sides. In the row for the side display, y 32
    // plus height 950 ends at 982, so the window fills everything below the 32-point inset and
    // still counts as full screen.
    const Case cases[] = {
        {"49 points wide", snapshot(1, "Doc", {10, 10, 49, 600}, true), std::nullopt},
        {"50 × 50", snapshot(1, "Doc", {10, 10, 50, 50}, true), WindowGroup::thisSpace()},
        {"our own window", snapshot(1, "Bar", {10, 10, 300, 200}, true, QStringLiteral("Norvale"), kOwnPID), std::nullopt},
        {"no owning process", snapshot(1, "Doc", {10, 10, 300, 200}, true, std::nullopt, std::nullopt), WindowGroup::thisSpace()},
        {"above the normal layer", snapshot(1, "Menu", {10, 10, 300, 200}, true, QStringLiteral("Editor"), 100, 1), std::nullopt},
        {"untitled, on screen, named app", snapshot(1, "", {10, 10, 300, 200}, true), WindowGroup::thisSpace()},
        {"untitled, app without a name", snapshot(1, "", {10, 10, 300, 200}, true, QString()), std::nullopt},
        {"untitled, no owning app", snapshot(1, "", {10, 10, 300, 200}, true, std::nullopt, std::nullopt), std::nullopt},
        {"untitled, off screen, covers the main display", snapshot(1, "", {0, 0, 1440, 900}, false), WindowGroup::fullScreen(1)},
        {"untitled, off screen, below the side display's housing", snapshot(1, "", {1440, 32, 1512, 950}, false),
         WindowGroup::fullScreen(2)},
        {"untitled, off screen, covers nothing", snapshot(1, "", {10, 10, 300, 200}, false), std::nullopt},
        {"titled, off screen, covers nothing", snapshot(1, "Doc", {10, 10, 300, 200}, false), WindowGroup::otherSpaces()},
        {"blank title counts as untitled", snapshot(1, "  \n", {10, 10, 300, 200}, false), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<WindowInfo> listed = pick({c.snapshot});
        // Ends the test on a wrong count, so listed[0] is read only when there is an entry.
        ASSERT_EQ(listed.size(), c.group ? 1u : 0u);
        if (c.group) {
            EXPECT_EQ(listed[0].group, *c.group);
        }
    }
}

TEST(WindowSnapshotTest, ConvertsAndCopiesFields) {
    // The frame is turned over against the 900-high root: 900 - 80 - 300 = 520. The title keeps
    // its outer spaces, although a title of nothing but white space counts as untitled.
    const std::vector<WindowInfo> listed = pick({snapshot(9, "  Draft ", {100, 80, 400, 300}, true)});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], (WindowInfo{9, QStringLiteral("  Draft "), QStringLiteral("Editor"), QStringLiteral("editor"), 100,
                                     {100, 520, 400, 300}, true, WindowGroup::thisSpace()}));
    const std::vector<WindowInfo> anonymous = pick({snapshot(9, "Doc", {100, 80, 400, 300}, true, std::nullopt, std::nullopt)});
    ASSERT_EQ(anonymous.size(), 1u);
    EXPECT_EQ(anonymous[0].appName, QString());
    EXPECT_EQ(anonymous[0].pid, 0);
    EXPECT_FALSE(anonymous[0].bundleID.has_value());
}

TEST(WindowSnapshotTest, OrdersOnScreenWindowsFrontToBackThenTheRest) {
    const Rect f{10, 10, 300, 200};
    const std::vector<WindowSnapshot> snapshots = {
        snapshot(40, "Off A", f, false), snapshot(10, "Ten", f, true), snapshot(20, "Twenty", f, true),
        snapshot(50, "Off B", f, false), snapshot(30, "Thirty", f, true),
    };
    std::vector<uint32_t> ids;
    // 30 is named twice but listed once. 20 is on screen yet missing from the order, so it follows
    // the ordered ones; 40 and 50 are off screen and come last, in snapshot order.
    for (const WindowInfo& w : pick(snapshots, {30, 10, 30})) ids.push_back(w.id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{30, 10, 20, 40, 50}));
    EXPECT_TRUE(pick({}).empty());
}

// windowListOf converts without filtering: the window on layer 1, which the picker would drop, is
// kept, frames stay in root coordinates, and a missing title becomes an empty one.
TEST(WindowSnapshotTest, SnapshotsFromShareableContent) {
    platform::ShareableContent content;
    content.layout.rootSpace = kSpace;
    platform::ShareableWindow titled{7, QStringLiteral("Doc"), platform::ShareableApplication{55, "Editor", "org.editor"},
                                     {1, 2, 300, 200}, 0, true, 0u};
    platform::ShareableWindow bare{8, std::nullopt, platform::ShareableApplication{0, "Tool", "Tool"}, {1, 2, 300, 200}, 1, false,
                                   std::nullopt};
    content.windows = {titled, bare};
    content.onScreenOrder = {7};
    const WindowList list = windowListOf(content);
    ASSERT_EQ(list.snapshots.size(), 2u);
    WindowSnapshot expected = snapshot(7, "Doc", {1, 2, 300, 200}, true, QStringLiteral("Editor"), 55);
    // The helper would derive "editor" from the name; the id given by the content must come
    // through instead.
    expected.bundleID = QStringLiteral("org.editor");
    EXPECT_EQ(list.snapshots[0], expected);
    EXPECT_EQ(list.snapshots[1].title, QString());
    EXPECT_FALSE(list.snapshots[1].pid.has_value()) << "an unknown process is absent, not 0";
    EXPECT_EQ(list.snapshots[1].layer, 1);
    EXPECT_EQ(list.order, (std::vector<uint32_t>{7}));
    EXPECT_EQ(list.rootSpace, kSpace);
}

}  // namespace
