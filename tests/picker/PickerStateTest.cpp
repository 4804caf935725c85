/*
 * Checks how the picker turns pointer and key input into a hover, a choice per mode and a region,
 * and how those become a capture selection and the appearance of each overlay. Nearly every test
 * starts from one fixed desktop of displays, windows and Spaces, changes the public fields or
 * sends input, and compares the resulting state as plain values. The mode decides which choice is
 * read, so switching it does not disturb the others. An update with a new desktop has to run
 * before stale choices disappear. Coordinates are global with y up, except inside a region's
 * capture source.
 */
#include "picker/PickerState.h"

#include <gtest/gtest.h>

using namespace norvale;
using platform::Point;
using platform::Rect;
using Mode = PickerModel::Mode;
using Aspect = PickerModel::RegionAspect;

namespace {

// Two displays side by side; two overlapping windows on the left one (Notes in front), one on
// the right, one on another desktop, and a full-screen window on the right display's other desktop.
DisplayInfo display(uint32_t id, const char* name, Rect frame, bool isMain) { return {id, name, frame, 1, isMain, 0}; }

// The parameters come as app then title, but the struct takes title before app. The bundle-like
// identifier is derived from the app name, so "Term" gives "org.example.Term", which the selection
// tests expect back.
WindowInfo window(uint32_t id, const char* app, const char* title, Rect frame, bool onScreen, WindowGroup group) {
    return {id, title, app, QStringLiteral("org.example.") + app, int32_t(100 + id), frame, onScreen, group};
}

// The identifier depends on the display alone: both desktops of display 1 in makeState() come out
// as "d1", and the current flag is what sets them apart.
SpaceInfo desktop(uint32_t displayID, bool current) {
    return {QStringLiteral("d%1").arg(displayID), displayID, SpaceInfo::Desktop{}, current, {}, {}};
}

// Names its window twice, in the full-screen kind and in the Space's window list. The identifier
// has to match a WindowInfo for the selection to find a frame and an app.
SpaceInfo fullScreenSpace(uint32_t displayID, uint32_t windowID, bool current) {
    return {QStringLiteral("full-screen-%1").arg(windowID), displayID, SpaceInfo::FullScreen{"Mail", windowID}, current, {windowID}, {}};
}

// The displays share the edge x = 1920, which the appearance test uses to check that touching is
// not overlapping.
const Rect kLeft(0, 0, 1920, 1080);
const Rect kRight(1920, 0, 1920, 1080);
// Notes covers x 100–500, y 100–400 and Mail x 300–700, y 200–500. They overlap in x 300–500, y
// 200–400, so (350, 250) lies in both.
const Rect kNotes(100, 100, 400, 300);
const Rect kMail(300, 200, 400, 300);
const Rect kTerm(2200, 300, 300, 200);

// Windows are listed front to back, so Notes before Mail makes Notes win in the overlap. Files has
// the same frame as Notes but is off screen, which shows that hit-testing skips it.
PickerState makeState(Mode mode) {
    PickerState s(mode, Aspect::free);
    s.update({display(1, "Left", kLeft, true), display(2, "Right", kRight, false)},
             {window(10, "Notes", "Doc", kNotes, true, WindowGroup::thisSpace()),
              window(11, "Mail", "Inbox", kMail, true, WindowGroup::thisSpace()),
              window(12, "Term", "bash", kTerm, true, WindowGroup::thisSpace()),
              window(13, "Files", "Home", kNotes, false, WindowGroup::otherSpaces()),
              window(14, "Mail", "Compose", kRight, false, WindowGroup::fullScreen(2))},
             {desktop(1, true), desktop(2, true), desktop(1, false), fullScreenSpace(2, 14, false)});
    return s;
}

// Wrapped in an optional so the result compares directly with the state's hover field, where empty
// means nothing is hovered.
std::optional<PickerState::Hover> hoverWindow(uint32_t id) { return PickerState::HoverWindow{id}; }
std::optional<PickerState::Hover> hoverDisplay(uint32_t id) { return PickerState::HoverDisplay{id}; }

}  // namespace

TEST(PickerStateTest, HoverFollowsTheModeAndTheFrontmostWindow) {
    struct Case {
        const char* name;
        Mode mode;
        Point point;
        std::optional<PickerState::Hover> expected;
    };
    // (650, 450) is right of Notes, which ends at x = 500, so Mail alone is hit. (5000, 500) is
    // beyond the last display, which ends at x = 3840, and falls back to the nearest one, display
    // 2.
    const Case cases[] = {
        {"overlap: the front window", Mode::window, {350, 250}, hoverWindow(10)},
        {"only the back window", Mode::window, {650, 450}, hoverWindow(11)},
        {"the off-screen window under the point is never hit", Mode::window, {120, 120}, hoverWindow(10)},
        {"no window", Mode::window, {1500, 900}, std::nullopt},
        {"display mode", Mode::display, {2000, 10}, hoverDisplay(2)},
        {"outside every display: the nearest", Mode::space, {5000, 500}, hoverDisplay(2)},
        {"region mode hovers nothing", Mode::region, {350, 250}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PickerState s = makeState(c.mode);
        // hoverAt() returns whether the hover changed. The fresh state has none, so a case that
        // hovers nothing must return false.
        EXPECT_EQ(s.hoverAt(c.point), c.expected.has_value());
        EXPECT_EQ(s.hover, c.expected);
        EXPECT_FALSE(s.hoverAt(c.point)) << "the same hover again is no change";
    }
}

TEST(PickerStateTest, PressesChooseInTheirModeAndStartRegionGestures) {
    PickerState s = makeState(Mode::window);
    // The second argument tells whether Alt is held. The result is true for a press that chooses
    // something; the region presses further down return false although they start a gesture.
    EXPECT_TRUE(s.mouseDown({350, 250}, false));
    EXPECT_EQ(s.windowChoice, 10u);
    EXPECT_FALSE(s.mouseDown({1500, 900}, false)) << "no window: nothing chosen";
    EXPECT_EQ(s.windowChoice, 10u);

    s.mode = Mode::space;
    EXPECT_TRUE(s.mouseDown({2000, 500}, false));
    EXPECT_EQ(s.spaceChoice, PickerState::SpaceChoice(PickerState::CurrentSpace{2}));
    EXPECT_EQ(s.windowChoice, 10u) << "each mode keeps its own choice";

    s.mode = Mode::region;
    // Notes' top-right corner is (500, 400). The press is 5 points off on each axis, within
    // snapping reach, so both coordinates of the anchor move onto it.
    EXPECT_FALSE(s.mouseDown({505, 395}, true));
    EXPECT_EQ(s.region.interaction, RegionEditor::Interaction(RegionEditor::Pending{{500, 400}, 1, kLeft}))
        << "with Alt the anchor snaps to the Notes window's corner";
    s.drag({900, 800}, false);
    EXPECT_EQ(s.region.rect, Rect(500, 400, 400, 400));
    // Clearing the interaction ends the gesture, so the next press is judged against the finished
    // region.
    s.region.interaction.reset();
    // The region covers x 500–900, y 400–800, so this is its exact centre, far from any handle:
    // the press starts a move and keeps the press point and the starting rectangle.
    EXPECT_FALSE(s.mouseDown({700, 600}, false));
    EXPECT_EQ(s.region.interaction, RegionEditor::Interaction(RegionEditor::Moving{{700, 600}, Rect(500, 400, 400, 400)}));
    s.region.interaction.reset();
    EXPECT_FALSE(s.mouseDown({2500, 600}, false));
    EXPECT_TRUE(std::holds_alternative<RegionEditor::Pending>(*s.region.interaction))
        << "a press on the other display starts a new drawing there";
    EXPECT_EQ(s.region.rect, Rect(500, 400, 400, 400)) << "the old region stays until the drag passes the threshold";
}

TEST(PickerStateTest, ArrowKeysWalkTheCandidatesAndWrap) {
    struct Case {
        const char* name;
        Mode mode;
        std::vector<bool> moves;   // true: forward (right, down)
        // Turns the choice of the mode under test into text, so one table can cover modes whose
        // choices have different types. "-" stands for no choice.
        std::function<std::string(const PickerState&)> describe;
        std::vector<std::string> expected;
    };
    auto displayChoice = [](const PickerState& s) { return s.displayChoice ? std::to_string(*s.displayChoice) : "-"; };
    auto windowChoice = [](const PickerState& s) { return s.windowChoice ? std::to_string(*s.windowChoice) : "-"; };
    auto spaceChoice = [](const PickerState& s) -> std::string {
        if (!s.spaceChoice) return "-";
        if (const auto* c = std::get_if<PickerState::CurrentSpace>(&*s.spaceChoice)) return "current " + std::to_string(c->displayID);
        return "full " + std::to_string(std::get<PickerState::FullScreenSpace>(*s.spaceChoice).windowID);
    };
    // The lists leave out windows 13 and 14, which are off screen, and display 1's second desktop,
    // which is neither current nor full screen. Each full cycle ends with its first entry again,
    // which proves the wrap.
    const Case cases[] = {
        {"displays left to right, wrapping", Mode::display, {true, true, true}, displayChoice, {"1", "2", "1"}},
        {"backward from nothing takes the last", Mode::display, {false, false}, displayChoice, {"2", "1"}},
        {"on-screen windows only", Mode::window, {true, true, true, true}, windowChoice, {"10", "11", "12", "10"}},
        {"current desktops, then non-current full-screen ones", Mode::space, {true, true, true, true}, spaceChoice,
         {"current 1", "current 2", "full 14", "current 1"}},
        {"region mode does not move", Mode::region, {true}, displayChoice, {"-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One state serves all moves of a case, since each step starts from the choice the
        // previous one made.
        PickerState s = makeState(c.mode);
        std::vector<std::string> seen;
        for (bool forward : c.moves) {
            s.moveChoice(forward);
            seen.push_back(c.describe(s));
        }
        EXPECT_EQ(seen, c.expected);
    }

    // Equal left edges: the higher top edge comes first.
    PickerState stacked(Mode::display, Aspect::free);
    // Low is listed first, so input order cannot explain the result. With y up its top edge is
    // −1080 + 1080 = 0 and High's is 1080, so High, display 6, comes first.
    stacked.update({display(5, "Low", {0, -1080, 1920, 1080}, false), display(6, "High", kLeft, true)}, {}, {});
    stacked.moveChoice(true);
    EXPECT_EQ(stacked.displayChoice, 6u);
}

TEST(PickerStateTest, UpdateDropsVanishedChoicesAndFollowsTheRegionsDisplay) {
    PickerState s = makeState(Mode::window);
    s.windowChoice = 11;
    s.displayChoice = 2;
    s.spaceChoice = PickerState::FullScreenSpace{14};
    s.hover = PickerState::HoverWindow{11};
    s.region.displayID = 2;
    s.region.bounds = kRight;
    s.region.rect = Rect(3000, 500, 800, 500);

    // The right display shrinks to 1280 × 720; Mail's inbox and the full-screen Space are gone.
    PickerState after = s;
    // Windows 0 and 2 are Notes and Term, so the chosen and hovered Mail window 11 is gone.
    // Display 2 keeps its identifier with a smaller frame, which is why its choice survives.
    after.update({display(1, "Left", kLeft, true), display(2, "Right", {1920, 0, 1280, 720}, false)},
                 {s.windows[0], s.windows[2]}, {desktop(1, true), desktop(2, true)});
    EXPECT_EQ(after.windowChoice, std::nullopt);
    EXPECT_EQ(after.spaceChoice, std::nullopt);
    EXPECT_EQ(after.hover, std::nullopt);
    EXPECT_EQ(after.displayChoice, 2u);
    EXPECT_EQ(after.region.bounds, Rect(1920, 0, 1280, 720));
    // The display now ends at x = 3200 and y = 720, so the origin moves to 3200 − 800 = 2400 and
    // 720 − 500 = 220. The size still fits and is kept.
    EXPECT_EQ(after.region.rect, Rect(2400, 220, 800, 500)) << "clamped into the smaller display";

    // The right display unplugged: the region is reset.
    after.update({display(1, "Left", kLeft, true)}, {}, {});
    // With its display gone the region has nothing to be clamped into, so the whole editor returns
    // to its default state.
    EXPECT_EQ(after.region, RegionEditor{});
    EXPECT_EQ(after.displayChoice, std::nullopt);
}

TEST(PickerStateTest, SelectionsAndTheirTitles) {
    struct Case {
        const char* name;
        std::function<void(PickerState&)> arrange;
        std::optional<CaptureSelection> expected;
    };
    // Each selection holds the capture source, the display, the global frame, the title and the
    // app identifier, which stays empty for displays, regions and ordinary Spaces.
    const Case cases[] = {
        {"display", [](PickerState& s) { s.mode = Mode::display; s.displayChoice = 2; },
         CaptureSelection{CaptureSource::display(2), 2, kRight, "Right", std::nullopt}},
        {"display without a name",
         [](PickerState& s) {
             s.mode = Mode::display;
             // An empty name makes the title fall back to "Display".
             s.displays[0].name.clear();
             s.displayChoice = 1;
         },
         CaptureSelection{CaptureSource::display(1), 1, kLeft, "Display", std::nullopt}},
        {"window", [](PickerState& s) { s.mode = Mode::window; s.windowChoice = 12; },
         CaptureSelection{CaptureSource::window(12), 2, kTerm, "Term — bash", "org.example.Term"}},
        {"window on another desktop lies on the display it overlaps",
         [](PickerState& s) { s.mode = Mode::window; s.windowChoice = 13; },
         CaptureSelection{CaptureSource::window(13), 1, kNotes, "Files — Home", "org.example.Files"}},
        {"region, display-local with a top-left origin",
         [](PickerState& s) {
             s.mode = Mode::region;
             s.region.displayID = 2;
             s.region.bounds = kRight;
             // The source wants coordinates from the display's top-left corner: x is 2020 − 1920 =
             // 100, and y is 1080 − (430 + 600) = 50. The selection's own frame stays global.
             s.region.rect = Rect(2020, 430, 800, 600);
         },
         CaptureSelection{CaptureSource::region(2, {100, 50, 800, 600}), 2, {2020, 430, 800, 600}, "800 × 600 region",
                          std::nullopt}},
        {"current Space", [](PickerState& s) { s.mode = Mode::space; s.spaceChoice = PickerState::CurrentSpace{1}; },
         CaptureSelection{CaptureSource::space(1), 1, kLeft, "This Space on Left", std::nullopt}},
        {"full-screen Space",
         [](PickerState& s) { s.mode = Mode::space; s.spaceChoice = PickerState::FullScreenSpace{14}; },
         CaptureSelection{CaptureSource::window(14), 2, kRight, "Mail (full screen)", "org.example.Mail"}},
        {"current Space that is full screen names its window",
         [](PickerState& s) {
             s.mode = Mode::space;
             // Display 2's current Space is now a full-screen one, so choosing "current" there
             // captures window 14, exactly as choosing the full-screen Space does.
             s.spaces = {desktop(1, true), fullScreenSpace(2, 14, true)};
             s.spaceChoice = PickerState::CurrentSpace{2};
         },
         CaptureSelection{CaptureSource::window(14), 2, kRight, "Mail (full screen)", "org.example.Mail"}},
        {"region without a rectangle", [](PickerState& s) { s.mode = Mode::region; s.region.displayID = 1; }, std::nullopt},
        {"window mode with only the display chosen", [](PickerState& s) { s.mode = Mode::window; s.displayChoice = 1; },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with nothing chosen, so a case gets a selection only from what its arrange
        // function sets.
        PickerState s = makeState(Mode::display);
        c.arrange(s);
        EXPECT_EQ(s.selection(), c.expected);
    }
}

TEST(PickerStateTest, AppearancePerOverlay) {
    PickerState s = makeState(Mode::window);
    s.hoverAt({350, 250});
    // The fields are the hole, the hover tint and the handles flag. A merely hovered window gets
    // the tint and no hole.
    EXPECT_EQ(s.appearance(kLeft), (OverlayAppearance{std::nullopt, kNotes, false}));
    EXPECT_EQ(s.appearance(kRight), OverlayAppearance{}) << "touching edges are not shared";

    s.windowChoice = 10;
    EXPECT_EQ(s.appearance(kLeft), (OverlayAppearance{kNotes, std::nullopt, false})) << "the chosen window is never tinted as hovered";
    s.windowChoice = 13;
    // Window 13 has the same frame as Notes, but it is off screen, so no hole is cut and Notes
    // goes back to being tinted. The choice itself remains a valid selection.
    EXPECT_EQ(s.appearance(kLeft), (OverlayAppearance{std::nullopt, kNotes, false})) << "off screen: no hole";
    EXPECT_TRUE(s.selection().has_value());

    s.mode = Mode::region;
    s.region.displayID = 1;
    s.region.bounds = kLeft;
    // Ends at x = 1800 + 120 = 1920, exactly on the right display's left edge. The shared line has
    // no area, so the right overlay gets no hole.
    s.region.rect = Rect(1800, 100, 120, 100);
    EXPECT_EQ(s.appearance(kLeft), (OverlayAppearance{Rect(1800, 100, 120, 100), std::nullopt, true}));
    EXPECT_EQ(s.appearance(kRight), OverlayAppearance{}) << "a region on one screen leaves the other fully dimmed";

    s.mode = Mode::space;
    // Left over from window mode. In Space mode a window hover has no meaning, so no tint appears
    // beside the hole over the whole right display.
    s.hover = PickerState::HoverWindow{10};
    s.spaceChoice = PickerState::CurrentSpace{2};
    EXPECT_EQ(s.appearance(kRight), (OverlayAppearance{kRight, std::nullopt, false})) << "a hover of the other kind is ignored";
}

TEST(PickerStateTest, ChangingTheAspectRefitsTheRegionOnce) {
    PickerState s = makeState(Mode::region);
    s.region.displayID = 1;
    s.region.bounds = kLeft;
    s.region.rect = Rect(100, 100, 400, 100);
    s.setAspect(Aspect::square);
    // The area of 400 × 100 = 40000 is kept as 200 × 200, and the centre stays at (300, 150),
    // which puts the origin at (200, 50).
    EXPECT_EQ(s.region.rect, Rect(200, 50, 200, 200));
    // Put back by hand so that a second refit would be visible. The aspect is already square, so
    // setAspect() leaves the rectangle alone.
    s.region.rect = Rect(100, 100, 400, 100);
    s.setAspect(Aspect::square);
    EXPECT_EQ(s.region.rect, Rect(100, 100, 400, 100)) << "the same aspect changes nothing";

    // No window has this identifier, so the choice stays empty.
    s.chooseWindow(99);
    EXPECT_EQ(s.windowChoice, std::nullopt);
    s.chooseWindow(13);
    EXPECT_EQ(s.windowChoice, 13u) << "the window list may choose a window on another desktop";
}
