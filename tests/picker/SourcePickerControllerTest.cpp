// test-resources: x11-desktop
// The picker controller on the test display (two RandR monitors, openbox) with the real
// catalogue and xmessage windows; recording stand-ins only for the picker's own windows.

#include "picker/SourcePickerController.h"

#include "capture/DisplayIdentity.h"
#include "capture/PublicSpacesProvider.h"
#include "capture/SourceCatalog.h"
#include "platform/core/Logger.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/Announcer.h"
#include "platform/desktop/Beeper.h"
#include "platform/x11/ActiveWindow.h"
#include "platform/x11/PointerSource.h"
#include "platform/x11/X11ShareableContent.h"
#include "session/AppSettings.h"
#include "capture/support/FakeShareableContent.h"
#include "support/CatalogWaits.h"
#include "support/MissingService.h"
#include "support/RecordingPickerViews.h"
#include "support/X11TestWindow.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace norvale;
using norvale::testing::listedWindow;
using norvale::testing::pumpEvents;
using norvale::testing::pumpUntil;
using norvale::testing::RecordingPickerChrome;
using norvale::testing::RecordingPickerViews;
using norvale::testing::refreshCatalogUntil;
using norvale::testing::runProgram;
using norvale::testing::X11TestWindow;
using platform::Point;
using platform::Rect;
using Mode = PickerModel::Mode;

namespace {

const Point kEmptyLeft{1500, 100};   // on the left monitor, away from every test window

// One picker over the real catalogue, with its own settings file.
struct Picker {
    // The raw chrome pointer has to be taken before the unique_ptr is moved into PickerServices;
    // afterwards madeChrome is empty. The chrome writes to the same log as the views, so a test
    // can check the order of calls across both. The confirm and cancel callbacks only count, which
    // lets a test tell "not confirmed" from "confirmed twice".
    Picker(SourceCatalog& catalog, AppSettings& settings, Mode mode) : model(mode) {
        auto madeChrome = std::make_unique<RecordingPickerChrome>();
        madeChrome->log = &views.log;
        chrome = madeChrome.get();
        model.confirm = [this] { ++confirms; };
        model.cancel = [this] { ++cancels; };
        controller = std::make_unique<SourcePickerController>(
            model, catalog, settings,
            PickerServices{std::move(madeChrome), views, pointer, activeWindow, beeper, announcer, accessibility});
    }

    RecordingPickerViews views;
    // Borrowed: ownership went to the controller through PickerServices, so read it only while the
    // controller exists.
    RecordingPickerChrome* chrome = nullptr;
    // Starts on the left monitor. Tests that need another position call moveTo() before present().
    platform::FixedPointerSource pointer{kEmptyLeft};
    platform::FakeActiveWindow activeWindow;
    platform::FakeBeeper beeper;
    platform::FakeAnnouncer announcer;
    platform::FakeAccessibilityPrefs accessibility;
    PickerModel model;
    int confirms = 0;
    int cancels = 0;
    // Declared last so that it is destroyed first, while the views, pointer, fakes and model it
    // was built with still exist. Keep new collaborators above it.
    std::unique_ptr<SourcePickerController> controller;
};

}  // namespace

// Each test gets three real windows, a catalogue that has already listed them, and a settings file
// in its own temporary directory. The tests drive a Picker built over these and read the results
// from the recording views, the model and the controller's state.
class SourcePickerControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) NORVALE_MISSING_SERVICE() << "needs an X display";
        ASSERT_TRUE(dir.isValid());
        // Two overlapping windows on the left monitor (front made last and raised), one on the right.
        back = std::make_unique<X11TestWindow>("picker-back", "#3050a0", 100, 100, 400, 300);
        // In the X coordinates passed here, back covers x 100 to 500 and y 100 to 400, and front
        // covers x 300 to 700 and y 200 to 500, so they share a 200 by 200 area. The frames the
        // catalogue reports are what the tests compare with, since the window manager may place or
        // decorate windows differently.
        front = std::make_unique<X11TestWindow>("picker-front", "#a05030", 300, 200, 400, 300);
        // x = 2200 is past the left monitor's 1920 points, so this window belongs to the second
        // monitor.
        right = std::make_unique<X11TestWindow>("picker-right", "#30a050", 2200, 300, 300, 200);
        front->raise();
        catalog = std::make_unique<SourceCatalog>(std::make_shared<platform::X11ShareableContent>(),
                                                  std::make_shared<PublicSpacesProvider>(),
                                                  platform::MainThreadScheduler::shared());
        // Mapping and raising windows goes through the X server and the window manager, so the
        // result arrives some time later and has to be polled for. Waiting for picker-front to be
        // first matters as much as waiting for the titles: the hover and list tests depend on the
        // stacking order.
        ASSERT_TRUE(refreshUntil([&] {
            return listed("picker-back") && listed("picker-front") && listed("picker-right") &&
                   catalog->displays().size() == 2 && catalog->windows().front().title == "picker-front";
        })) << "the catalogue never listed the test windows with the front one first";
        // The tests take the first display as the left one. The frame check below guards that
        // assumption, and a failed ASSERT here keeps the test body from running with the two
        // swapped.
        left = catalog->displays()[0];
        rightDisplay = catalog->displays()[1];
        ASSERT_EQ(left.frame, Rect(0, 0, 1920, 1080));
        // AppSettings is built on this object, so it is created first and, being declared first,
        // destroyed last.
        defaults = std::make_unique<platform::UserDefaults>(settingsFile());
        settings = std::make_unique<AppSettings>(*defaults);
    }

    // Monitors belong to the X server and outlive the test, so a removed one must be put back for
    // the tests that follow. GoogleTest runs TearDown even after a failed assertion in the body.
    // The geometry describes 1920 by 1080 pixels starting at x = 1920, directly right of the left
    // monitor.
    void TearDown() override {
        if (removedRightMonitor) {
            runProgram("xrandr", {"--setmonitor", "NV-RIGHT", "1920/508x1080/286+1920+0", "none"});
        }
    }

    std::filesystem::path settingsFile() const { return std::filesystem::path(dir.path().toStdString()) / "settings.json"; }

    bool refreshUntil(const std::function<bool()>& done) { return refreshCatalogUntil(*catalog, done); }

    // Null when no listed window has this title. The tests dereference it without a check because
    // SetUp has already waited for the three titles.
    const WindowInfo* listed(const QString& title) const { return listedWindow(*catalog, title); }

    // A point where the two left windows overlap, from their catalogued frames.
    Point overlapPoint() const {
        return listed("picker-back")->frame.intersected(listed("picker-front")->frame).center();
    }

    // Looks only at overlays that are still open and returns null if the display has none. The
    // shared pointer keeps the record readable for as long as the test holds it.
    std::shared_ptr<norvale::testing::OverlayRecord> overlayOf(const Picker& p, uint32_t displayID) const {
        for (const auto& r : p.views.openOverlays()) {
            if (r->displayID == displayID) return r;
        }
        return nullptr;
    }

    QTemporaryDir dir;
    std::unique_ptr<X11TestWindow> back, front, right;
    std::unique_ptr<SourceCatalog> catalog;
    DisplayInfo left, rightDisplay;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<AppSettings> settings;
    bool removedRightMonitor = false;
};

// Follows one choice from hover to confirmation: a hover only highlights, one click does not
// confirm, and the second click of a double click does.
TEST_F(SourcePickerControllerTest, HoverAndDoubleClickChooseTheFrontWindow) {
    Picker p(*catalog, *settings, Mode::window);
    p.controller->present();
    ASSERT_EQ(p.views.openOverlays().size(), 2u);
    const auto leftOverlay = overlayOf(p, left.id);
    const auto rightOverlay = overlayOf(p, rightDisplay.id);
    ASSERT_TRUE(leftOverlay && rightOverlay);
    EXPECT_EQ(p.views.key, leftOverlay.get()) << "the overlay under the pointer takes the keyboard";
    EXPECT_EQ(leftOverlay->value, SourcePickerController::kNothingChosen);
    EXPECT_EQ(leftOverlay->label, "Choose a window");

    // This point lies inside both left windows, so highlighting the front frame shows that
    // stacking order decides between them.
    const Point overlap = overlapPoint();
    p.controller->mouseMoved(overlap);
    const Rect frontFrame = listed("picker-front")->frame;
    EXPECT_EQ(leftOverlay->appearance->highlight, frontFrame);
    EXPECT_EQ(rightOverlay->appearance->highlight, std::nullopt) << "the highlight is on the left overlay only";
    EXPECT_EQ(leftOverlay->offset, Point{});
    // The offset turns desktop coordinates into the overlay's own: with -1920, a desktop x of 2200
    // is drawn at 280 on the right monitor.
    EXPECT_EQ(rightOverlay->offset, (Point{-1920, 0}));

    // The last argument is the click count. A real double click arrives as a press with count 1
    // followed by one with count 2, and the counter must stay at zero after the first.
    p.controller->mouseDown(overlap, Qt::NoModifier, 1);
    EXPECT_EQ(p.confirms, 0);
    p.controller->mouseDown(overlap, Qt::NoModifier, 2);
    EXPECT_EQ(p.confirms, 1);
    ASSERT_TRUE(p.model.selection());
    EXPECT_EQ(p.model.selection()->title, "Xmessage — picker-front");
    EXPECT_EQ(p.model.selection()->source, CaptureSource::window(listed("picker-front")->id));
    EXPECT_EQ(p.model.selection()->displayID, left.id);
    // The hole is cut only where the window is, but the value is also read from the right overlay,
    // so an overlay on another monitor reports the choice too.
    EXPECT_EQ(leftOverlay->appearance->hole, frontFrame);
    EXPECT_EQ(rightOverlay->value, "Xmessage — picker-front");
    EXPECT_EQ(p.beeper.count(), 0);
}

// Display mode opens with a choice already made, while window mode opens with none. The test uses
// both: arrows move an existing choice, and Return after the switch finds nothing to confirm.
TEST_F(SourcePickerControllerTest, ArrowsMoveBetweenMonitorsAndReturnWithoutAChoiceBeeps) {
    Picker p(*catalog, *settings, Mode::display);
    p.controller->present();
    ASSERT_TRUE(p.model.selection());
    EXPECT_EQ(p.model.selection()->source, CaptureSource::display(left.id)) << "the display under the pointer";

    // Vertical steps are positive upwards, so Down is -1. With two displays, one step down moves
    // from the left one to the right one and one step up moves back.
    p.controller->perform(PickerCommand::move(0, -1, 1));   // Down
    ASSERT_TRUE(p.model.selection());
    EXPECT_EQ(p.model.selection()->source, CaptureSource::display(rightDisplay.id));
    // Comparing the whole list also shows that the initial choice made by present() was not
    // spoken.
    EXPECT_EQ(p.announcer.texts(), std::vector<QString>{rightDisplay.name}) << "the new choice is spoken";
    // The announcement is attached to the left overlay, although the choice has moved to the right
    // display.
    EXPECT_EQ(p.announcer.announcements().front().first, &overlayOf(p, left.id)->accessible);
    p.controller->perform(PickerCommand::move(0, 1, 1));    // Up
    EXPECT_EQ(p.model.selection()->source, CaptureSource::display(left.id));

    // Ctrl+2 switches to window mode: spoken at once, applied by the model loop.
    p.announcer.clear();
    p.controller->perform(PickerCommand::mode(Mode::window));
    EXPECT_EQ(p.announcer.texts(), std::vector<QString>{"Choose a window"});
    // The mode command only changes the model at first; the controller's state follows on a later
    // turn of the event loop. The settings, help text and cursor are therefore checked after this
    // wait.
    ASSERT_TRUE(pumpUntil([&] { return p.controller->state().mode == Mode::window; }));
    // A second UserDefaults on the same path reads the file itself, so this passes only if the
    // mode has reached the disk.
    EXPECT_EQ(platform::UserDefaults(settingsFile()).stringValue("lastPickerMode"), "window");
    EXPECT_EQ(overlayOf(p, left.id)->help,
              "Use the arrow keys to choose a window, or press Ctrl+F to search every window. Press Return to "
              "record. Press Ctrl+1 to 4 to switch between display, window, region and Space.");
    EXPECT_EQ(overlayOf(p, left.id)->cursor, Qt::ArrowCursor);

    // The display chosen earlier does not carry over into window mode, so there is no selection
    // and confirm must beep instead of calling the model's callback.
    p.controller->perform(PickerCommand::confirm());
    EXPECT_EQ(p.beeper.count(), 1);
    EXPECT_EQ(p.confirms, 0);
    EXPECT_EQ(p.model.selection(), std::nullopt);
    EXPECT_TRUE(p.controller->isPresented()) << "the picker stays open";
}

// Desktop y grows upwards in these rectangles, so y = 700 with height 300 has its bottom edge at
// 700 and its top edge at 1000. The region in the selection and in the settings is measured from
// the display's top-left corner instead.
TEST_F(SourcePickerControllerTest, DrawnRegionIsRememberedAndComesBackAtTheSameRectangle) {
    Rect drawn;
    {
        Picker p(*catalog, *settings, Mode::region);
        p.controller->present();
        // The default is centred at 60 percent of the display: 1920 × 0.6 = 1152 and 1080 × 0.6 =
        // 648, leaving margins of 384 and 216.
        EXPECT_EQ(p.controller->state().region.rect, Rect(384, 216, 1152, 648)) << "the default region";

        // x = 50 is left of the default region, which starts at 384, so this press draws a new
        // region rather than moving or resizing the old one.
        p.controller->mouseDown({50, 1000}, Qt::NoModifier, 1);
        EXPECT_EQ(p.controller->cursor({50, 1000}), Qt::CrossCursor);
        p.controller->mouseDragged({250, 850}, Qt::NoModifier);
        // The rectangle always spans the press point and the latest drag point, so the
        // intermediate drag leaves no trace: from (50, 1000) to (450, 700) gives origin (50, 700)
        // and size 400 by 300.
        p.controller->mouseDragged({450, 700}, Qt::NoModifier);
        EXPECT_EQ(p.controller->cursor({450, 700}), Qt::CrossCursor);
        p.controller->mouseUp();
        drawn = p.controller->state().region.rect.value();
        EXPECT_EQ(drawn, Rect(50, 700, 400, 300));
        // After the button is released the cursor depends on what lies under the point: the
        // crosshair shown at (50, 1000) while drawing becomes a resize cursor there, because a
        // corner of the new region now sits on it.
        EXPECT_EQ(p.controller->cursor(drawn.center()), Qt::OpenHandCursor);
        EXPECT_EQ(p.controller->cursor({50, 1000}), Qt::SizeFDiagCursor) << "on the top-left handle";
        ASSERT_TRUE(p.model.selection());
        // The y flips against the display height: 1080 - (700 + 300) = 80.
        EXPECT_EQ(p.model.selection()->source, CaptureSource::region(left.id, {50, 80, 400, 300}));
        EXPECT_EQ(p.model.selection()->title, "400 × 300 region");
        EXPECT_EQ(overlayOf(p, left.id)->appearance, (OverlayAppearance{drawn, std::nullopt, true}));
        EXPECT_EQ(overlayOf(p, rightDisplay.id)->appearance, OverlayAppearance{});

        // Shift-Right ten times: 10 points each, never past the display's right edge.
        for (int i = 0; i < 200; ++i) p.controller->perform(PickerCommand::move(1, 0, 10));
        // 200 steps of 10 would move the region 2000 points, but it stops at x = 1920 - 400 = 1520
        // and keeps its size.
        EXPECT_EQ(p.controller->state().region.rect, Rect(1520, 700, 400, 300));
        EXPECT_EQ(p.announcer.texts().front(), "400 × 300 region");
        // From 1520, 152 steps reach x = 0 and the remaining 48 are held there. Four steps of 10
        // and one of 1 then give 41, a position that neither the default nor an edge could produce
        // by accident.
        for (int i = 0; i < 200; ++i) p.controller->perform(PickerCommand::move(-1, 0, 10));
        p.controller->perform(PickerCommand::move(1, 0, 10));
        p.controller->perform(PickerCommand::move(1, 0, 10));
        p.controller->perform(PickerCommand::move(1, 0, 10));
        p.controller->perform(PickerCommand::move(1, 0, 10));
        p.controller->perform(PickerCommand::move(1, 0, 1));
        drawn = *p.controller->state().region.rect;
        EXPECT_EQ(drawn, Rect(41, 700, 400, 300));

        p.controller->perform(PickerCommand::confirm());
        EXPECT_EQ(p.confirms, 1);
        p.controller->close();
    }

    // A later opening, from the settings file as a relaunch reads it.
    platform::UserDefaults reread(settingsFile());
    AppSettings relaunched(reread);
    // Regions are stored under the display's identifier string, not its numeric ID. The count is
    // asserted first because at() throws for a missing key.
    ASSERT_EQ(relaunched.lastRegions().count(displayIdentifier(left.id).toStdString()), 1u);
    EXPECT_EQ(relaunched.lastRegions().at(displayIdentifier(left.id).toStdString()), Rect(41, 80, 400, 300));
    Picker later(*catalog, relaunched, relaunched.lastPickerMode());
    // Set before present(), so the picker opens in region mode directly and no event loop turn is
    // needed before the checks.
    later.model.setMode(Mode::region);
    // The pointer is on the left display but outside the remembered region, which spans x 41 to
    // 441, so the region must come from the settings and not from the pointer.
    later.pointer.moveTo({900, 500});
    later.controller->present();
    EXPECT_EQ(later.controller->state().region.rect, drawn);
    EXPECT_EQ(later.model.selection()->screenRect, drawn);
}

TEST_F(SourcePickerControllerTest, RemovingAMonitorLeavesOneOverlayAndClosesTheWindowList) {
    Picker p(*catalog, *settings, Mode::window);
    // Asking for the list before the picker is presented must do nothing. The null check below
    // covers this call as well as the one made after present().
    p.controller->perform(PickerCommand::showWindowList());
    p.controller->present();
    p.controller->perform(PickerCommand::showWindowList());
    EXPECT_EQ(p.controller->windowListModel(), nullptr) << "no list before the control bar has reported its frame";

    // The bar spans x 2800 to 3120, which is on the right monitor. The button moves there on a
    // later event loop turn, hence the wait.
    p.model.setControlBarFrame(Rect(2800, 60, 320, 44));
    ASSERT_TRUE(pumpUntil([&] { return p.chrome->buttonDisplay == rightDisplay.id; }))
        << "the more-windows button goes where the control bar is";
    p.controller->perform(PickerCommand::showWindowList());
    ASSERT_NE(p.controller->windowListModel(), nullptr);
    ASSERT_EQ(p.views.panels.size(), 1u);
    EXPECT_TRUE(p.views.panels[0]->shown);
    // The panel opens 12 points right of the control bar, 2800 + 320 + 12 = 3132, at the same y as
    // the bar.
    EXPECT_EQ(p.views.panels[0]->origin, (Point{3132, 60}));
    EXPECT_EQ(p.chrome->buttonDisplay, std::nullopt) << "no button while the list is open";
    EXPECT_EQ(p.controller->windowListModel()->visibleWindows().front().title, "picker-front");

    // Set before the command runs, so that TearDown restores the monitor even if a later assertion
    // ends the test early.
    removedRightMonitor = true;
    runProgram("xrandr", {"--delmonitor", "NV-RIGHT"});
    // Xvfb sends no RandR event for a monitor removed this way: the catalogue reads the displays
    // again as its next refresh would.
    catalog->refresh();
    ASSERT_TRUE(pumpUntil([&] { return p.views.openOverlays().size() == 1; }));
    EXPECT_EQ(p.views.openOverlays().front()->displayID, left.id);
    EXPECT_EQ(p.controller->windowListModel(), nullptr);
    // The recorded panel stays in the vector after closing, so its flag can still be read.
    EXPECT_TRUE(p.views.panels[0]->closed);
    EXPECT_EQ(p.controller->state().displays.size(), 1u);
}

// A fresh picker is built for each case, and the pointer is placed before present(), so each
// anchor comes from its own opening.
TEST_F(SourcePickerControllerTest, TheAnchorIsTheMonitorWithThePointer) {
    struct Case { const char* name; Point pointer; uint32_t anchor; };
    const Case cases[] = {
        {"pointer on the left monitor", kEmptyLeft, left.id},
        {"pointer on the right monitor", {1920 + 900, 500}, rightDisplay.id},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picker p(*catalog, *settings, Mode::window);
        p.pointer.moveTo(c.pointer);
        p.controller->present();
        EXPECT_EQ(p.controller->anchorDisplayID(), c.anchor);
        p.controller->close();
    }
}

TEST_F(SourcePickerControllerTest, PresentsOnceAndCloseTearsDownInOrder) {
    // Capture starts before the picker exists, so both the opening and the closing messages are
    // counted.
    platform::LogCapture log;
    Picker p(*catalog, *settings, Mode::window);
    // The active window is set before present() because the controller has to remember what was
    // active before the picker appeared.
    p.activeWindow.setWindow(front->id());
    p.model.setControlBarFrame(Rect(800, 60, 320, 44));
    p.controller->present();
    // The second call must change nothing: still two overlays in total and a single log line.
    p.controller->present();
    EXPECT_EQ(p.views.overlays.size(), 2u);
    EXPECT_EQ(log.count("Picker opened in window mode"), 1);
    EXPECT_EQ(p.controller->previouslyActiveApplication(), front->id());
    EXPECT_EQ(p.controller->anchorDisplayID(), left.id);

    p.accessibility.set(false, true);
    EXPECT_EQ(overlayOf(p, left.id)->styles, 1) << "Increase Contrast restyles every overlay";

    p.controller->perform(PickerCommand::showWindowList());
    ASSERT_NE(p.controller->windowListModel(), nullptr);
    // A catalogue change queued just before closing must not reach the closed picker.
    catalog->setWindows({});
    // Cleared here so that the comparison below sees only what close() does. The list panel goes
    // first and the cursor is reset last, after both overlays are gone.
    p.views.log.clear();
    p.controller->close();
    EXPECT_EQ(p.views.log, (std::vector<std::string>{"panel closed", "chrome removed",
                                                      "overlay closed " + std::to_string(left.id),
                                                      "overlay closed " + std::to_string(rightDisplay.id),
                                                      "cursor reset"}));
    EXPECT_EQ(log.count("Picker closed"), 1);
    EXPECT_EQ(p.controller->previouslyActiveApplication(), front->id()) << "kept for the coordinator";

    // The baseline is taken after close(). The first pump delivers the catalogue change queued
    // earlier; then each source the picker listened to changes once more, and the call count must
    // not move.
    const int calls = p.views.callCount();
    pumpEvents();
    catalog->setDisplays({});
    catalog->setWindowListError(SourceError::contentUnavailable("gone"));
    p.model.setMode(Mode::region);
    p.model.setControlBarFrame(std::nullopt);
    p.accessibility.set(true, false);
    pumpEvents();
    EXPECT_EQ(p.views.callCount(), calls) << "nothing touches a closed picker";
    // The model now says region, yet the state keeps the mode it had at closing, so the model's
    // later changes no longer reach the controller.
    EXPECT_EQ(p.controller->state().mode, Mode::window);
}

TEST_F(SourcePickerControllerTest, ModeChangeFromTheControlBarClosesTheListQuietly) {
    Picker p(*catalog, *settings, Mode::window);
    // With the frame known before present(), the list can be opened straight away without pumping
    // events.
    p.model.setControlBarFrame(Rect(800, 60, 320, 44));
    p.controller->present();
    p.controller->perform(PickerCommand::showWindowList());
    ASSERT_NE(p.controller->windowListModel(), nullptr);

    // The bar's mode control writes the model; the model loop applies it.
    p.model.setMode(Mode::display);
    ASSERT_TRUE(pumpUntil([&] { return p.controller->state().mode == Mode::display; }));
    EXPECT_EQ(p.controller->windowListModel(), nullptr);
    EXPECT_TRUE(p.views.panels.at(0)->closed);
    EXPECT_EQ(platform::UserDefaults(settingsFile()).stringValue("lastPickerMode"), "display");
    EXPECT_TRUE(p.announcer.texts().empty()) << "only a key command speaks the new mode";
    ASSERT_TRUE(p.model.selection());
    EXPECT_EQ(p.model.selection()->source, CaptureSource::display(left.id)) << "a first choice under the pointer";
    EXPECT_EQ(overlayOf(p, left.id)->label, "Choose a display");
    EXPECT_EQ(p.chrome->buttonDisplay, std::nullopt) << "no more-windows button outside window mode";

    // A click while a list is open only dismisses it.
    p.model.setMode(Mode::window);
    ASSERT_TRUE(pumpUntil([&] { return p.controller->state().mode == Mode::window; }));
    p.controller->perform(PickerCommand::showWindowList());
    ASSERT_NE(p.controller->windowListModel(), nullptr);
    // A double click here would normally choose and confirm picker-front, so an empty choice and a
    // zero count show that the open list consumed the click.
    p.controller->mouseDown(overlapPoint(), Qt::NoModifier, 2);
    EXPECT_EQ(p.controller->windowListModel(), nullptr);
    EXPECT_EQ(p.controller->state().windowChoice, std::nullopt);
    EXPECT_EQ(p.confirms, 0);

    // Choosing a row makes that window the choice and gives the keyboard back to the overlay.
    p.controller->perform(PickerCommand::showWindowList());
    const uint32_t rightWindow = listed("picker-right")->id;
    // Choosing a row closes the list, and windowListModel() is null afterwards, so fetch the model
    // for each use instead of keeping the pointer.
    p.controller->windowListModel()->onChoose(rightWindow);
    EXPECT_EQ(p.controller->windowListModel(), nullptr);
    EXPECT_EQ(p.controller->state().windowChoice, rightWindow);
    EXPECT_EQ(p.model.selection()->title, "Xmessage — picker-right");
    EXPECT_EQ(p.model.selection()->displayID, rightDisplay.id);
    pumpEvents();
    // This test opened the list three times, and each opening made its own panel. Checking after
    // the pump shows that nothing queued reopens it.
    EXPECT_EQ(p.views.panels.size(), 3u);
}
