// The picker's hosted controls offscreen: placement beside the control bar, the Space cards of
// a display, the region accessory's texts and aspect binding, and the capture-mode buttons
// following the model both ways.

#include "picker/CaptureModeControl.h"
#include "picker/PickerChromeWidgets.h"
#include "picker/PickerModel.h"
#include "picker/RegionAccessoryModel.h"
#include "picker/RegionAccessoryView.h"
#include "picker/SpaceCard.h"
#include "platform/desktop/AccessibilityPrefs.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QButtonGroup>
#include <QLabel>
#include <gtest/gtest.h>

using namespace norvale;
using platform::Point;
using platform::Rect;
using platform::Size;
using Mode = PickerModel::Mode;

TEST(PickerChromeWidgetsTest, PlacementBesideTheBarStaysInsideTheVisibleFrame) {
    const Rect visible{0, 0, 1920, 1050};
    struct Case {
        const char* name;
        Size size;
        Rect bar;
        Point origin;
    };
    // Heights grow upwards and the gap to the bar is 20. First row: the bar's middle is 760 + 200
    // = 960, less half of 380 gives x 770; its top 112 plus 20 gives y 132. Second row: 1040 + 100
    // passes the top at 1050, so the box goes below, at 968 - 20 - 100 = 848. Third row: below
    // would be at -110, so it goes back above and is clamped to 1050 - 100 = 950.
    const Case cases[] = {
        {"room above: above the bar, centred", {380, 440}, {760, 60, 400, 52}, {770, 132}},
        {"30 points under the top: below the bar", {200, 100}, {760, 968, 400, 52}, {860, 848}},
        {"even less room below: above, clamped to the top", {200, 100}, {760, 10, 400, 1010}, {860, 950}},
        {"bar at the right edge: clamped to the right", {380, 440}, {1800, 60, 300, 52}, {1540, 132}},
        {"halves round away from zero", {101, 100}, {100.5, 60, 201, 52}, {151, 132}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last two rows test x: 1950 - 190 = 1760 is clamped to 1920 - 380 = 1540, and 201 -
        // 50.5 = 150.5 must become 151, where rounding halves to even would give 150.
        EXPECT_EQ(PickerChromeWidgets::placementFor(c.size, c.bar, visible), c.origin);
    }
}

TEST(SpaceCardTest, CurrentSpacesFirstThenFullScreenOnesByTitle) {
    auto desktop = [](QString id, uint32_t display, bool current, std::vector<QString> apps = {}) {
        return SpaceInfo{std::move(id), display, SpaceInfo::Desktop{}, current, {}, std::move(apps)};
    };
    // The window number ties a full-screen Space to its entry in `windows`, where the card's
    // second line comes from.
    auto fullScreen = [](QString id, uint32_t display, QString app, uint32_t window, bool current = false) {
        return SpaceInfo{std::move(id), display, SpaceInfo::FullScreen{std::move(app), window}, current, {window}, {}};
    };
    // Windows 12 and 13 are left out on purpose of this list, so their Spaces have no title to
    // look up.
    const std::vector<WindowInfo> windows = {
        {10, "Inbox", "Mail", std::nullopt, 0, {}, false, WindowGroup::fullScreen(1)},
        {11, "Safari", "Safari", std::nullopt, 0, {}, false, WindowGroup::fullScreen(1)},
    };
    // More applications than the six icons a card keeps, so the cut shows.
    const std::vector<QString> nine = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
    // The order is mixed, with Safari before Mail and the current desktop fourth, so the expected
    // order cannot come from the input by chance.
    const std::vector<SpaceInfo> spaces = {
        fullScreen("full-screen-11", 1, "Safari", 11),
        desktop("other-desktop", 1, false),
        fullScreen("full-screen-10", 1, "Mail", 10),
        desktop("current-1", 1, true, nine),
        fullScreen("full-screen-12", 2, "", 12, true),
        fullScreen("full-screen-13", 1, "Notes", 13),
    };

    const std::vector<SpaceCard> first = SpaceCard::cards(1, spaces, windows);
    // Five of the Spaces are on display 1, but the desktop that is not current gets no card.
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0].title, "This Space");
    EXPECT_EQ(first[0].secondLine(), "Current");
    EXPECT_EQ(first[0].iconBundleIDs, std::vector<QString>(nine.begin(), nine.begin() + 6));
    EXPECT_EQ(first[1].title, "Mail (full screen)");
    EXPECT_EQ(first[1].secondLine(), "Inbox");
    EXPECT_EQ(first[2].title, "Notes (full screen)");
    EXPECT_EQ(first[2].secondLine(), std::nullopt) << "its window is not listed";
    EXPECT_EQ(first[3].title, "Safari (full screen)");
    EXPECT_EQ(first[3].secondLine(), std::nullopt) << "the window's title is the application's name";

    const std::vector<SpaceCard> second = SpaceCard::cards(2, spaces, windows);
    ASSERT_EQ(second.size(), 1u) << "a display on a full-screen Space has no This Space card";
    // The Space has an empty application name, for which the card falls back to "App".
    EXPECT_EQ(second[0].title, "App (full screen)");
    // Window 12 is not listed, so this line comes from the Space being current, not from a window
    // title.
    EXPECT_EQ(second[0].secondLine(), "Current");
}

TEST(RegionAccessoryViewTest, ShowsTheSizeAndWritesTheAspect) {
    PickerModel picker(Mode::region);
    platform::FakeAccessibilityPrefs prefs;
    RegionAccessoryModel accessory;
    int sizes = 0;
    // Counts announcements: the first setSize changes the initial size, the second repeats it and
    // must stay silent.
    QObject::connect(&accessory, &RegionAccessoryModel::sizeChanged, [&] { ++sizes; });
    accessory.setSize({1152.5, 648.4});
    accessory.setSize({1152.5, 648.4});
    EXPECT_EQ(sizes, 1) << "an equal size is not announced";
    // The view is built after the size was set, so its label must read the model's present value
    // and not wait for the next signal. The objects it refers to are declared earlier and so
    // outlive it.
    RegionAccessoryView view(accessory, picker, prefs);
    // The shown size is rounded, 1152.5 to 1153 and 648.4 to 648, while the spoken one below is
    // truncated to 1152, so the two may differ by a point.
    EXPECT_EQ(view.sizeLabel().text(), "1153 × 648");
    QAccessibleInterface* label = QAccessible::queryAccessibleInterface(&view.sizeLabel());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(QAccessible::Name), "Size");
    EXPECT_EQ(label->text(QAccessible::Value), "1152 by 648 points") << "the spoken size drops the fractions";

    // Buttons are looked up by the enum's integer value, so the group's ids must keep matching
    // RegionAspect.
    QAbstractButton* square = view.aspectButtons().button(static_cast<int>(PickerModel::RegionAspect::square));
    ASSERT_TRUE(square);
    EXPECT_EQ(square->text(), "1:1");
    EXPECT_EQ(square->accessibleName(), "Square");
    // From view to model first; then the model is set directly, and the checked button must move
    // with it.
    square->click();
    EXPECT_EQ(picker.regionAspect(), PickerModel::RegionAspect::square);
    picker.setRegionAspect(PickerModel::RegionAspect::sixteenByNine);
    EXPECT_TRUE(view.aspectButtons().button(static_cast<int>(PickerModel::RegionAspect::sixteenByNine))->isChecked());
    EXPECT_FALSE(square->isChecked());
}

TEST(CaptureModeControlTest, ButtonsAndModeFollowEachOther) {
    PickerModel model(Mode::display);
    CaptureModeControl control(model);
    EXPECT_EQ(control.accessibleName(), "Capture mode");
    struct Case {
        Mode mode;
        const char* label;
        const char* toolTip;
    };
    const Case cases[] = {
        {Mode::display, "Display", "Record a whole display (Ctrl+1)"},
        {Mode::window, "Window", "Record one window (Ctrl+2)"},
        {Mode::region, "Region", "Record part of the screen (Ctrl+3)"},
        {Mode::space, "Space", "Record everything on this Space (Ctrl+4)"},
    };
    // The accessible name must equal the visible label, without the shortcut that the tool tip
    // adds.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QAbstractButton* button = control.button(c.mode);
        ASSERT_TRUE(button);
        EXPECT_EQ(button->text(), c.label);
        EXPECT_EQ(button->toolTip(), c.toolTip);
        EXPECT_EQ(button->accessibleName(), c.label);
    }
    // Nothing has been clicked yet, so the control must have taken this state from the model when
    // it was built.
    EXPECT_TRUE(control.button(Mode::display)->isChecked());

    control.button(Mode::window)->click();
    EXPECT_EQ(model.mode(), Mode::window) << "a click sets the mode";
    model.setMode(Mode::space);   // Ctrl+4 on an overlay
    EXPECT_TRUE(control.button(Mode::space)->isChecked()) << "the buttons follow the mode";
    EXPECT_FALSE(control.button(Mode::window)->isChecked());
    // This button is already checked through the model, so the click repeats the current choice
    // and must not clear or change the mode.
    control.button(Mode::space)->click();
    EXPECT_EQ(model.mode(), Mode::space) << "the checked button stays checked";
}
