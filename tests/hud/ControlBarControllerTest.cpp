// The control bar controller's rules on a fake window and fake screens, with delays on a manual
// clock: where the bar stands while picking and during takes, the panel growing at once and
// shrinking after a quiet moment, display choice and unplugged displays, drags that settle after
// the release and are kept, the bubble's nudge kept between placements, levels by phase and
// Escape by phase.

#include "hud/ControlBarController.h"
#include "hud/ControlBarModel.h"
#include "hud/ControlBarPresentation.h"
#include "hud/ControlBarWindow.h"
#include "picker/PickerModel.h"
#include "platform/core/Logger.h"
#include "platform/core/ManualScheduler.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/Announcer.h"
#include "platform/desktop/WindowLevels.h"
#include "platform/desktop/support/FakeFrameTicker.h"
#include "session/AppSettings.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace norvale;
using platform::Point;
using platform::Rect;
using platform::Size;
namespace Placement = ControlBarPlacement;

namespace {

// Remembers frame, visibility and level instead of showing anything. Both setFrame and moveTo end
// in onMove, so the controller has to tell its own moves from the user's. Only setFrame adds to
// frameSets, which lets a test count the controller's placements alone.
class FakeWindow final : public ControlBarWindow {
public:
    Rect frame() const override { return m_frame; }
    void setFrame(const Rect& frame) override {
        m_frame = frame;
        ++frameSets;
        if (onMove) onMove();
    }
    bool isVisible() const override { return m_visible; }
    void orderFront() override { m_visible = true; }
    void orderOut() override { m_visible = false; }
    int level() const override { return m_level; }
    void setLevel(int level) override { m_level = level; }
    void setContent(QWidget* content) override { delete content; }
    void layoutContent() override {}

    // The user (or the system) put the window somewhere.
    void moveTo(const Rect& frame) {
        m_frame = frame;
        if (onMove) onMove();
    }

    int frameSets = 0;

private:
    Rect m_frame{0, 0, 672, 76};
    bool m_visible = false;
    int m_level = platform::WindowLevel::abovePickerOverlay;
};

bool logged(const platform::LogCapture& log, const std::string& message) {
    const auto all = log.messages();
    return std::find(all.begin(), all.end(), message) != all.end();
}

// Rects have their origin at the bottom left with y going up. A visible rect of {0, 25, 1440, 875}
// in a 900-high frame therefore leaves a strip of 25 at the bottom out of the usable area.
ControlBarScreen screen(uint32_t id, const Rect& frame, const Rect& visible) { return {id, QStringLiteral("S%1").arg(id), frame, visible}; }

CaptureSelection selection(CaptureSource source, uint32_t displayID, const Rect& rect) {
    CaptureSelection s;
    s.source = std::move(source);
    s.displayID = displayID;
    s.screenRect = rect;
    return s;
}

// The controller reads screens and mouseDown through lambdas on the fixture, so a test changes
// them by plain assignment and the controller sees the new value the next time it asks. The
// controller is declared last and so destroyed first, while what it refers to still exists.
class ControlBarControllerTest : public ::testing::Test {
protected:
    ControlBarControllerTest() : settings(defaults) {
        auto window = std::make_unique<FakeWindow>();
        // The pointer is taken before the window is moved into the controller. The controller owns
        // the window from then on, so fake is valid only as long as the controller is.
        fake = window.get();
        controller = std::make_unique<ControlBarController>(ControlBarController::Dependencies{
            .model = model,
            .picker = picker,
            .settings = settings,
            .scheduler = scheduler,
            .prefs = prefs,
            .announcer = announcer,
            .makeTicker = [this] {
                auto t = std::make_unique<norvale::testing::FakeFrameTicker>();
                tickers.push_back(t.get());
                return t;
            },
            .window = std::move(window),
            .screens = [this] { return screens; },
            .isMouseDown = [this] { return mouseDown; },
        });
    }

    // Runs the glide to its end (the first ticker made is the glide's).
    void settleGlide() {
        // Each step is 16,666,667 ns, a sixtieth of a second, and 200 of them make about 3.3 s.
        // The limit lets a glide that never ends fail a later check instead of hanging the test.
        // glideTime lives in the fixture so that the ticker's time keeps rising from one glide to
        // the next.
        for (int i = 0; i < 200 && controller->glide().isRunning(); ++i) {
            glideTime += 16'666'667;
            tickers.front()->tick(glideTime);
        }
    }

    platform::UserDefaults defaults;
    AppSettings settings;
    ControlBarModel model;
    PickerModel picker{PickerModel::Mode::display};
    platform::ManualScheduler scheduler;
    platform::FakeAccessibilityPrefs prefs;
    platform::FakeAnnouncer announcer;
    std::vector<norvale::testing::FakeFrameTicker*> tickers;
    int64_t glideTime = 0;
    std::vector<ControlBarScreen> screens = {screen(1, {0, 0, 1440, 900}, {0, 25, 1440, 875})};
    bool mouseDown = false;
    FakeWindow* fake = nullptr;
    std::unique_ptr<ControlBarController> controller;
};

}  // namespace

TEST_F(ControlBarControllerTest, PickingAnchorAndPanelFrameOnTheScreen) {
    controller->contentSizeChanged({400, 44});
    controller->show(1);
    // The anchor is the bottom centre of the content: x is 1440 / 2 and y is the usable bottom 25
    // plus 24. The panel has a margin of 16 on each side, so 400 by 44 becomes 432 by 76, starting
    // at 720 - 216 = 504 and 49 - 16 = 33.
    EXPECT_EQ(controller->pickingAnchor(), Point(720, 49));
    EXPECT_EQ(fake->frame(), Rect(504, 33, 432, 76));
    EXPECT_TRUE(fake->isVisible());
    EXPECT_EQ(fake->level(), platform::WindowLevel::abovePickerOverlay);
    EXPECT_TRUE(controller->presentation().isShown());
    EXPECT_EQ(picker.controlBarFrame(), Rect(520, 49, 400, 44)) << "the content without its margin";

    controller->hide();
    EXPECT_FALSE(fake->isVisible());
    EXPECT_EQ(picker.controlBarFrame(), std::nullopt);
    // The window comes back to the frame it had, so the report to the picker, cleared by hide,
    // cannot depend on the frame having changed.
    controller->show(std::nullopt);
    EXPECT_EQ(picker.controlBarFrame(), Rect(520, 49, 400, 44)) << "showing again reports it again";
}

TEST_F(ControlBarControllerTest, ShowFallsBackToThePrimaryScreenAndLogsWithoutAny) {
    screens = {screen(1, {0, 0, 1440, 900}, {0, 25, 1440, 875}), screen(2, {1440, 0, 1920, 1080}, {1440, 0, 1920, 1080})};
    controller->contentSizeChanged({400, 44});
    controller->show(2);
    EXPECT_EQ(controller->pickingAnchor(), Point(2400, 24));
    controller->hide();
    controller->show(7);
    EXPECT_EQ(controller->displayID(), 1u) << "an unknown display gives the primary screen";

    controller->hide();
    screens.clear();
    platform::LogCapture log;
    controller->show(1);
    EXPECT_FALSE(fake->isVisible());
    EXPECT_TRUE(logged(log, "No screen for the control bar"));
}

TEST_F(ControlBarControllerTest, PanelGrowsAtOnceAndShrinksAfterQuiet) {
    controller->contentSizeChanged({400, 44});
    controller->show(1);
    controller->contentSizeChanged({460, 44});
    EXPECT_EQ(fake->frame().width(), 492) << "wider at once";

    controller->contentSizeChanged({400, 44});
    EXPECT_EQ(fake->frame().width(), 492);
    scheduler.advanceSeconds(0.5);
    EXPECT_EQ(fake->frame().width(), 492);
    // The next half second ends 1.0 s after the first shrink but only 0.5 s after this one, so the
    // panel is still 460 + 32 = 492 wide. 0.06 s later the wait is over and it takes 420 + 32 =
    // 452.
    controller->contentSizeChanged({420, 44});   // restarts the wait
    scheduler.advanceSeconds(0.5);
    EXPECT_EQ(fake->frame().width(), 492);
    scheduler.advanceSeconds(0.06);
    EXPECT_EQ(fake->frame().width(), 452);
    EXPECT_EQ(controller->panelContentSize(), Size(420, 44));
    EXPECT_EQ(fake->frame().midX(), 720) << "still centred on the anchor";
}

TEST_F(ControlBarControllerTest, DisplayChoiceForTakes) {
    const Rect left{0, 0, 1440, 900}, right{1440, 0, 1920, 1080};
    struct Case {
        const char* name;
        bool prefersSecondary;
        CaptureSelection selection;
        std::optional<Rect> bubble;
        uint32_t display;
        Placement::Target::Case target;
        Point anchor;
    };
    const Rect bubbleOnLeft{600, 30, 200, 200};
    // Worked anchors for content of 400 by 44. Beside the bubble: the home spans 520 to 920 and
    // meets the bubble at 600 to 800, whose middle 700 is left of 720, so the bar goes right, 12
    // clear of it, to a centre of 1012. Below the region: 300 - 12 - 44 = 244, centred on 100 +
    // 400 = 500.
    const Case cases[] = {
        {"a window with the other display preferred: its bottom centre, the bubble ignored", true,
         selection(CaptureSource::window(5), 1, {100, 100, 600, 400}), bubbleOnLeft, 2, Placement::Target::Case::otherDisplay, {2400, 24}},
        {"a whole display: its bottom aligned with the bubble's and moved beside it", false, selection(CaptureSource::display(1), 1, left), bubbleOnLeft, 1,
         Placement::Target::Case::screen, {600 + 200 + 12 + 200, 30}},
        {"a region below which there is room", false, selection(CaptureSource::region(1, {100, 300, 800, 500}), 1, {100, 300, 800, 500}),
         std::nullopt, 1, Placement::Target::Case::area, {500, 244}},
        {"a region on an unplugged display: the first screen's display", false,
         selection(CaptureSource::region(9, {100, 300, 800, 500}), 9, {100, 300, 800, 500}), std::nullopt, 1,
         Placement::Target::Case::otherDisplay, {720, 49}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screens = {screen(1, left, {0, 25, 1440, 875}), screen(2, right, right)};
        settings.setPrefersSecondaryDisplayForControls(c.prefersSecondary);
        controller->contentSizeChanged({400, 44});
        controller->show(1);
        controller->setBubbleFrame(c.bubble);
        controller->placeForRecording(c.selection);
        settleGlide();
        EXPECT_EQ(controller->displayID(), c.display);
        ASSERT_TRUE(controller->take());
        EXPECT_EQ(controller->take()->target.kind, c.target);
        EXPECT_EQ(controller->shownAnchor(), c.anchor);
        EXPECT_EQ(fake->frame(), ControlBarController::panelFrame(c.anchor, {400, 44}));
        controller->hide();
    }
}

TEST_F(ControlBarControllerTest, NoDisplayAtAllIsLoggedAndChangesNothing) {
    controller->contentSizeChanged({400, 44});
    controller->show(1);
    const Rect before = fake->frame();
    // The only screen left has no ID, so neither display 4 nor a fallback can be found. The
    // unplugged case in the test above differs in that its first screen has an ID to fall back on.
    screens = {ControlBarScreen{std::nullopt, "nameless", {0, 0, 1440, 900}, {0, 25, 1440, 875}}};
    platform::LogCapture log;
    controller->placeForRecording(selection(CaptureSource::display(4), 4, {0, 0, 1440, 900}));
    EXPECT_TRUE(logged(log, "No display for the control bar while recording display 4"));
    EXPECT_FALSE(controller->take());
    EXPECT_EQ(fake->frame(), before);
}

TEST_F(ControlBarControllerTest, ADragSettlesOnceAfterTheReleaseAndIsKeptForTheTake) {
    controller->contentSizeChanged({400, 44});
    controller->show(1);
    controller->placeForRecording(selection(CaptureSource::display(1), 1, {0, 0, 1440, 900}));
    settleGlide();

    // Pressed and dragged partly below the usable area.
    mouseDown = true;
    // The button state is set before onPress, because the controller asks isMouseDown to learn
    // when the press ends. The frame then moves by moveTo, which leaves frameSets as it was.
    fake->onPress();
    fake->moveTo({200, 0, 432, 76});
    EXPECT_TRUE(controller->isTrackingPress());
    scheduler.advanceSeconds(1);
    EXPECT_EQ(fake->frame(), Rect(200, 0, 432, 76)) << "stays where the user holds it";
    const int setsBefore = fake->frameSets;
    mouseDown = false;
    scheduler.advanceSeconds(0.09);
    EXPECT_EQ(fake->frameSets, setsBefore) << "nothing before the 0.1 s after the release";
    scheduler.advanceSeconds(0.05);
    EXPECT_FALSE(controller->isTrackingPress());
    settleGlide();
    ASSERT_TRUE(controller->take());
    // The home is kept as dragged and only the shown place is clamped. The window at (200, 0) puts
    // the content's bottom centre at 200 + 216 = 416 and 0 + 16 = 16; the usable area begins at
    // 25, so the bar stands there.
    EXPECT_EQ(controller->take()->draggedHome, Point(416, 16));
    EXPECT_EQ(controller->shownAnchor(), Point(416, 25)) << "clamped into the usable area";
    EXPECT_EQ(fake->frameSets - setsBefore > 0, true);

    // The home is kept when the take is placed again, unless the bubble covers it.
    controller->setBubbleFrame(Rect(1000, 500, 200, 200));
    settleGlide();
    EXPECT_EQ(controller->shownAnchor(), Point(416, 25));
    // This bubble spans 300 to 450 and the bar 216 to 616, so they meet. Its middle, 375, is left
    // of 416, so the bar goes right: 450 + 12 + half of 400 = 662.
    controller->setBubbleFrame(Rect(300, 20, 150, 150));
    settleGlide();
    EXPECT_EQ(controller->take()->nudge, Placement::Nudge::right);
    EXPECT_EQ(controller->shownAnchor(), Point(450 + 12 + 200, 25));
}

TEST_F(ControlBarControllerTest, ThePressWaitsAgainWhenTheButtonGoesDownWithinTheRelease) {
    controller->show(1);
    mouseDown = true;
    fake->onPress();
    mouseDown = false;
    scheduler.advanceSeconds(0.05);
    mouseDown = true;   // a second press before the 0.1 s ran out
    // 0.15 s after the first release the wait has run out, but the button is down, so the press is
    // still tracked. The second release needs no new onPress, and 0.3 s covers a fresh wait.
    scheduler.advanceSeconds(0.1);
    EXPECT_TRUE(controller->isTrackingPress());
    mouseDown = false;
    scheduler.advanceSeconds(0.3);
    EXPECT_FALSE(controller->isTrackingPress());
}

TEST_F(ControlBarControllerTest, ADragWhilePickingMovesTheHomeAndTheReportedFrame) {
    controller->contentSizeChanged({400, 44});
    controller->show(1);
    mouseDown = true;
    fake->onPress();
    fake->moveTo({100, 400, 432, 76});
    // While picking, the home follows the move at once and not after the release: x is 100 + 216
    // and y is 400 + 16. The place lies within the usable area, so the release moves nothing.
    EXPECT_EQ(controller->pickingAnchor(), Point(316, 416));
    EXPECT_EQ(picker.controlBarFrame(), Rect(116, 416, 400, 44));
    mouseDown = false;
    scheduler.advanceSeconds(0.2);
    EXPECT_EQ(fake->frame(), Rect(100, 400, 432, 76));
}

TEST_F(ControlBarControllerTest, TheBubbleNudgeIsTriedFirstAtTheNextPlacement) {
    controller->contentSizeChanged({400, 44});
    controller->show(1);
    // A bubble over the bar's home, a little right of its middle: the bar goes left.
    controller->setBubbleFrame(Rect(700, 20, 200, 200));
    controller->placeForRecording(selection(CaptureSource::display(1), 1, {0, 0, 1440, 900}));
    settleGlide();
    // The bubble's middle is 800 and the bar's 720, so left comes first: 700 - 12 - 200 = 488.
    ASSERT_EQ(controller->take()->nudge, Placement::Nudge::left);
    EXPECT_EQ(controller->shownAnchor(), Point(700 - 12 - 200, 49));
    // Moved so that its middle passes the bar's: right would come first for a new bar, but the
    // remembered side is tried first.
    controller->setBubbleFrame(Rect(560, 20, 200, 200));
    settleGlide();
    // The bubble's middle is now 660. A bar with nothing remembered would go right, to 760 + 12 +
    // 200 = 972, but left still fits, with the bar's edge at 348 - 200 = 148.
    EXPECT_EQ(controller->take()->nudge, Placement::Nudge::left);
    EXPECT_EQ(controller->shownAnchor(), Point(560 - 12 - 200, 49));
}

TEST_F(ControlBarControllerTest, AreaFollowsTheRecordedWindowAndLeavesForAnotherScreen) {
    screens = {screen(1, {0, 0, 1440, 900}, {0, 25, 1440, 875}), screen(2, {1440, 0, 1920, 1080}, {1440, 0, 1920, 1080})};
    controller->contentSizeChanged({400, 44});
    controller->show(1);
    controller->placeForRecording(selection(CaptureSource::window(3), 1, {100, 300, 800, 500}));
    settleGlide();
    EXPECT_EQ(controller->shownAnchor(), Point(500, 244));
    // Only the area changes, without a new placeForRecording. It lies wholly on screen 2, so the
    // bar goes there, to 1600 + 400 = 2000 and again 300 - 12 - 44 = 244.
    controller->update(Rect(1600, 300, 800, 500));
    settleGlide();
    EXPECT_EQ(controller->shownAnchor(), Point(2000, 244)) << "on the screen that holds most of the area";
}

TEST_F(ControlBarControllerTest, GlidesDuringATakeAndJumpsWithReduceMotion) {
    controller->contentSizeChanged({400, 44});
    controller->show(1);
    controller->placeForRecording(selection(CaptureSource::region(1, {100, 300, 800, 500}), 1, {100, 300, 800, 500}));
    EXPECT_TRUE(controller->glide().isRunning());
    settleGlide();
    EXPECT_EQ(controller->shownAnchor(), Point(500, 244));

    // With Reduce Motion the update must land within the call. settleGlide is not run before the
    // checks, as it would finish a glide that must not have started.
    prefs.set(true, false);
    controller->update(Rect(300, 300, 800, 500));
    EXPECT_FALSE(controller->glide().isRunning());
    EXPECT_EQ(controller->shownAnchor(), Point(700, 244));
}

TEST_F(ControlBarControllerTest, ScreensChangingRecentreThePickingBarAndUndoSystemMovesForASecond) {
    screens = {screen(1, {0, 0, 1440, 900}, {0, 25, 1440, 875}), screen(2, {1440, 0, 1920, 1080}, {1440, 0, 1920, 1080})};
    controller->contentSizeChanged({400, 44});
    controller->show(2);
    screens = {screen(1, {0, 0, 1440, 900}, {0, 25, 1440, 875})};   // unplugged
    controller->screensChanged();
    EXPECT_EQ(controller->displayID(), 1u);
    EXPECT_EQ(fake->frame(), Rect(504, 33, 432, 76));

    // No onPress comes first, so this is not taken for a drag by the user. The controller puts the
    // frame back from within onMove, so it is already right when moveTo returns.
    fake->moveTo({10, 10, 432, 76});   // the system moved it
    EXPECT_EQ(fake->frame(), Rect(504, 33, 432, 76)) << "put back within a second";
    scheduler.advanceSeconds(1.5);
    fake->moveTo({10, 10, 432, 76});
    EXPECT_EQ(fake->frame(), Rect(10, 10, 432, 76)) << "left alone later";
}

TEST_F(ControlBarControllerTest, LevelAndEscapeFollowThePhase) {
    int cancels = 0;
    ControlBarActions actions;
    actions.cancel = [&] { ++cancels; };
    model.setActions(actions);
    controller->show(1);
    struct Case {
        const char* name;
        ControlBarPhase phase;
        int level;
        int cancels;
    };
    const Case cases[] = {
        {"picking", ControlBarPhase::picking(), platform::WindowLevel::abovePickerOverlay, 1},
        {"countdown", ControlBarPhase::countdown(2), platform::WindowLevel::controlBar, 1},
        {"recording", ControlBarPhase::recording(), platform::WindowLevel::controlBar, 0},
        {"finalising", ControlBarPhase::finalising(), platform::WindowLevel::controlBar, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.setPhase(c.phase);
        EXPECT_EQ(fake->level(), c.level);
        // Cleared after setPhase and before onCancel, so the number comes from Escape alone.
        // Countdown is the phase where level and Escape part: the bar already has the level of a
        // take, yet Escape still cancels.
        cancels = 0;
        fake->onCancel();
        EXPECT_EQ(cancels, c.cancels);
    }
}
