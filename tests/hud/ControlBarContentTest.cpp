// The control bar's content as widgets without a display: the face realised for each phase,
// the discard confirmation and its once-only checkmark, the mode buttons remembering the last
// mode, the elapsed time redrawn on a manual clock and pulsing only when it should, help texts
// with the current shortcuts, announcements through the view, the options menu following the
// model in place, and the natural size reported as the face changes.

#include "hud/BarIconButton.h"
#include "hud/CameraToggle.h"
#include "hud/MicStatusView.h"
#include "hud/ControlBarModel.h"
#include "hud/ControlBarOptionsMenu.h"
#include "hud/ControlBarPresentation.h"
#include "hud/ControlBarView.h"
#include "hud/DiscardControl.h"
#include "hud/ElapsedTimeView.h"
#include "hud/PauseButton.h"
#include "hud/RecordButton.h"
#include "picker/CaptureModeControl.h"
#include "picker/PickerModel.h"
#include "platform/core/ManualScheduler.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/Announcer.h"
#include "platform/desktop/GlobalShortcuts.h"
#include "platform/desktop/support/FakeFrameTicker.h"
#include "session/AppSettings.h"
#include "support/EventLoop.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>

#include <gtest/gtest.h>

using namespace norvale;

namespace {

// Holds what the view needs as fakes or plain objects, and counts the calls the view makes
// outwards. The view is declared after the model, picker, settings and fakes it refers to, so it
// is destroyed before them; keep new services above it.
class ControlBarContentTest : public ::testing::Test {
protected:
    // The actions play the application: they count calls, and only selectMicrophone also writes
    // back to the model. Pausing and resuming therefore change nothing by themselves; a test has
    // to hand the model a new clock to see the bar react.
    ControlBarContentTest() : settings(defaults) {
        ControlBarActions a;
        a.discard = [this] { ++discards; };
        a.pause = [this] { ++pauses; };
        a.resume = [this] { ++resumes; };
        a.selectMicrophone = [this](std::optional<QString> id) {
            model.setSelectedMicrophoneID(id);
            ++micChoices;
        };
        model.setActions(a);
    }

    // A second call destroys the previous view, and with it the widgets whose pointers were taken
    // from it. Sizes are collected only from the point where the callback is set, after
    // construction.
    ControlBarView& makeView(platform::GlobalShortcuts* shortcuts = nullptr) {
        view = std::make_unique<ControlBarView>(ControlBarView::Services{
            model, picker, settings, presentation, scheduler, prefs, announcer, shortcuts,
            [] { return std::make_unique<norvale::testing::FakeFrameTicker>(); }});
        view->setOnContentSizeChange([this](QSize s) { sizes.push_back(s); });
        return *view;
    }

    // The recorded clock of a take that started `seconds` ago.
    RecordingClock clockStarted(double seconds) {
        return RecordingClock(platform::MediaTime::fromNanoseconds(scheduler.nowNs() - platform::secondsToNs(seconds)));
    }

    platform::UserDefaults defaults;
    AppSettings settings;
    ControlBarModel model;
    PickerModel picker{PickerModel::Mode::display};
    ControlBarPresentation presentation;
    platform::ManualScheduler scheduler;
    platform::FakeAccessibilityPrefs prefs;
    platform::FakeAnnouncer announcer;
    std::unique_ptr<ControlBarView> view;
    std::vector<QSize> sizes;
    int discards = 0, pauses = 0, resumes = 0, micChoices = 0;
};

}  // namespace

TEST_F(ControlBarContentTest, ShowsExactlyTheFacesControls) {
    ControlBarView& v = makeView();
    struct Case {
        const char* name;
        ControlBarPhase phase;
        std::vector<QWidget*> shown;
    };
    const std::vector<QWidget*> all = {v.closeButton(), v.modeControl(), v.stopButton(), v.pauseButton(), v.elapsedView(),
                                       v.micStatus(),   v.cameraToggle(), v.discardControl(), v.optionsButton(), v.recordButton(),
                                       v.countdownLabel(), v.savingLabel()};
    const Case cases[] = {
        {"picking", ControlBarPhase::picking(),
         {v.closeButton(), v.modeControl(), v.micStatus(), v.cameraToggle(), v.optionsButton(), v.recordButton()}},
        {"countdown", ControlBarPhase::countdown(2), {v.closeButton(), v.countdownLabel()}},
        {"recording", ControlBarPhase::recording(),
         {v.stopButton(), v.pauseButton(), v.elapsedView(), v.micStatus(), v.cameraToggle(), v.discardControl(), v.optionsButton()}},
        {"finalising", ControlBarPhase::finalising(), {v.savingLabel()}},
    };
    // One view goes through all the phases in turn, so each step also checks that the controls of
    // the previous face are hidden again, not just that the new ones appear.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.setPhase(c.phase);
        for (QWidget* w : all) {
            // isHidden is used because nothing here is on a display: isVisible is false for a
            // child of a window that was never shown, while isHidden tells only whether the
            // control itself was hidden.
            const bool expected = std::find(c.shown.begin(), c.shown.end(), w) != c.shown.end();
            EXPECT_EQ(!w->isHidden(), expected) << w->metaObject()->className();
        }
    }
    model.setPhase(ControlBarPhase::countdown(2));
    EXPECT_EQ(v.countdownLabel()->text(), "Starting in 2…");
    EXPECT_EQ(v.closeButton()->toolTip(), "Cancel");
    model.setPhase(ControlBarPhase::countdown(0));
    EXPECT_EQ(v.countdownLabel()->text(), "Starting…");
}

// No phase is set, so the test also relies on a new model starting in picking. The selection is
// given to the picker and not to the control bar's model, so the button can only turn on if the
// view follows the picker too.
TEST_F(ControlBarContentTest, RecordIsEnabledOnlyWithASelection) {
    ControlBarView& v = makeView();
    EXPECT_FALSE(v.recordButton()->isEnabled());
    EXPECT_EQ(v.recordButton()->toolTip(), "Choose what to record first");
    CaptureSelection s;
    s.source = CaptureSource::display(1);
    picker.setSelection(s);
    EXPECT_TRUE(v.recordButton()->isEnabled());
    EXPECT_EQ(v.recordButton()->toolTip(), "Start recording");
}

TEST_F(ControlBarContentTest, DiscardConfirmsCallsOnceAndStartsClosedAfterAPhaseChange) {
    ControlBarView& v = makeView();
    model.setPhase(ControlBarPhase::recording());
    DiscardControl& d = *v.discardControl();
    struct Step {
        const char* name;
        QAbstractButton* button;
        bool confirming;
        int discards;
    };
    // Each step goes on from the state the one before left, so the order matters. The count is a
    // running total: after the first checkmark it is 1 and has to stay 1, although the
    // confirmation is still open.
    const Step steps[] = {
        {"trash opens the confirmation", d.trashButton(), true, 0},
        {"xmark keeps the recording", d.keepButton(), false, 0},
        {"trash again", d.trashButton(), true, 0},
        {"checkmark discards and stays open", d.confirmButton(), true, 1},
        {"a second checkmark does not discard again", d.confirmButton(), true, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.button->click();
        EXPECT_EQ(d.isConfirming(), s.confirming);
        EXPECT_EQ(discards, s.discards);
        EXPECT_EQ(!d.trashButton()->isHidden(), !s.confirming);
        EXPECT_EQ(!d.confirmButton()->isHidden(), s.confirming);
    }
    // Leaving recording and coming back acts as a new take. The open confirmation must be gone and
    // the once-only guard lifted, which the total of 2 shows. The enabled check comes before the
    // click, since click() on a disabled button does nothing.
    model.setPhase(ControlBarPhase::finalising());
    model.setPhase(ControlBarPhase::recording());
    EXPECT_FALSE(d.isConfirming());
    d.trashButton()->click();
    EXPECT_TRUE(d.confirmButton()->isEnabled());
    d.confirmButton()->click();
    EXPECT_EQ(discards, 2);
}

TEST_F(ControlBarContentTest, AClickOnTheCurrentModeRemembersItWithoutAModeSignal) {
    ControlBarView& v = makeView();
    // The remembered mode is made to differ from the picker's own, which is display. Clicking
    // display changes nothing in the picker, so no signal comes, yet the setting must go from
    // space to display. Saving has to hang on the click; saving on modeChanged would miss this
    // case.
    settings.setLastPickerMode(PickerModel::Mode::space);
    int modeSignals = 0;
    QObject::connect(&picker, &PickerModel::modeChanged, [&] { ++modeSignals; });
    v.modeControl()->button(PickerModel::Mode::display)->click();
    EXPECT_EQ(modeSignals, 0);
    EXPECT_EQ(settings.lastPickerMode(), PickerModel::Mode::display);
    v.modeControl()->button(PickerModel::Mode::region)->click();
    EXPECT_EQ(modeSignals, 1);
    EXPECT_EQ(picker.mode(), PickerModel::Mode::region);
    EXPECT_EQ(settings.lastPickerMode(), PickerModel::Mode::region);
}

TEST_F(ControlBarContentTest, ElapsedTimeRedrawsTenMillisecondsPastEachSecondWhileLive) {
    ElapsedTimeView elapsed(scheduler, prefs);
    EXPECT_EQ(elapsed.shownText(), "00:00") << "no clock yet";
    elapsed.setClock(clockStarted(12.4));
    EXPECT_EQ(elapsed.shownText(), "00:12");
    EXPECT_FALSE(elapsed.isTicking()) << "not live";

    elapsed.setLive(true);
    EXPECT_TRUE(elapsed.isTicking());
    // From 12.4 s the next redraw is due at 13.01 s. Adding 0.6 s makes 13.0 s, still short of it,
    // so the text is one second behind; the extra 0.011 s makes 13.011 s and passes it.
    scheduler.advanceSeconds(0.6);
    EXPECT_EQ(elapsed.shownText(), "00:12");
    scheduler.advanceSeconds(0.011);
    EXPECT_EQ(elapsed.shownText(), "00:13") << "at 13.01 s";
    // Now at 14.001 s: the second has turned but the redraw at 14.01 s has not come, so 00:13
    // stays. The next 0.011 s gives 14.012 s.
    scheduler.advanceSeconds(0.99);
    EXPECT_EQ(elapsed.shownText(), "00:13");
    scheduler.advanceSeconds(0.011);
    EXPECT_EQ(elapsed.shownText(), "00:14");

    elapsed.setLive(false);
    EXPECT_FALSE(elapsed.isTicking());
    scheduler.advanceSeconds(5);
    EXPECT_EQ(elapsed.shownText(), "00:14") << "a hidden bar stops redrawing";
}

TEST_F(ControlBarContentTest, APausedTakeStandsStillAndPulsesOnlyWhenLiveWithoutReduceMotion) {
    ElapsedTimeView elapsed(scheduler, prefs);
    RecordingClock clock = clockStarted(30);
    // Started 30 s ago and paused 5 s ago gives 25 s of recorded time. That figure cannot change
    // while the pause lasts, which is why the view pulses but needs no tick.
    clock.beginPause(platform::MediaTime::fromNanoseconds(scheduler.nowNs() - platform::secondsToNs(5)));
    elapsed.setClock(clock);
    EXPECT_EQ(elapsed.shownText(), "00:25");
    EXPECT_FALSE(elapsed.isPulsing()) << "not live";
    elapsed.setLive(true);
    EXPECT_TRUE(elapsed.isPulsing());
    EXPECT_FALSE(elapsed.isTicking());
    scheduler.advanceSeconds(3);
    EXPECT_EQ(elapsed.shownText(), "00:25");
    EXPECT_TRUE(elapsed.accessibleName() == "Elapsed time");
    // The preference changes while the view is already pulsing, and nothing else is called on it,
    // so the view has to listen for the change and not only read the value when it goes live.
    prefs.set(true, false);
    EXPECT_FALSE(elapsed.isPulsing()) << "Reduce Motion";
}

TEST_F(ControlBarContentTest, HelpTextsCarryTheCurrentShortcutsButLabelsDoNot) {
    platform::UserDefaults shortcutDefaults;
    platform::GlobalShortcuts shortcuts(shortcutDefaults);
    // The view is built before any shortcut is declared. The first two checks see plain texts, and
    // the later ones pass only if the view rewrites its help texts when the shortcuts change.
    ControlBarView& v = makeView(&shortcuts);
    EXPECT_EQ(v.stopButton()->toolTip(), "Stop recording");
    EXPECT_EQ(v.pauseButton()->toolTip(), "Pause recording");
    shortcuts.declare("toggleRecording", {'r', platform::KeyModifier::control | platform::KeyModifier::alt});
    shortcuts.declare("togglePause", {'p', platform::KeyModifier::control | platform::KeyModifier::alt});
    shortcuts.setShortcut("togglePause", platform::KeyCombination{'p', platform::KeyModifier::control | platform::KeyModifier::alt});
    shortcuts.setShortcut("toggleRecording", platform::KeyCombination{'r', platform::KeyModifier::control | platform::KeyModifier::alt});
    EXPECT_EQ(v.stopButton()->toolTip(), "Stop recording (Ctrl+Alt+R)");
    EXPECT_EQ(v.stopButton()->accessibleName(), "Stop recording");
    EXPECT_EQ(v.pauseButton()->toolTip(), "Pause recording (Ctrl+Alt+P)");
    EXPECT_EQ(v.pauseButton()->accessibleName(), "Pause recording");
}

TEST_F(ControlBarContentTest, PauseButtonAndAnnouncementsFollowTheClock) {
    ControlBarView& v = makeView();
    model.setPhase(ControlBarPhase::recording());
    RecordingClock clock = clockStarted(10);
    model.setClock(clock);
    v.pauseButton()->click();
    EXPECT_EQ(pauses, 1);
    // The click only counted a call. The button changes its label because the model is given a
    // paused clock, and in that state the same button calls resume instead of pause on its next
    // click.
    clock.beginPause(platform::MediaTime::fromNanoseconds(scheduler.nowNs()));
    model.setClock(clock);
    EXPECT_EQ(v.pauseButton()->accessibleName(), "Resume recording");
    v.pauseButton()->click();
    EXPECT_EQ(resumes, 1);
    model.raise(RecorderWarning::lowDiskSpace());
    model.raise(RecorderWarning::lowDiskSpace());
    EXPECT_EQ(announcer.texts(), (std::vector<QString>{"Recording paused", "Low disk space"}));
}

TEST_F(ControlBarContentTest, OptionsMenuChangesInPlaceAndIsBuiltAgainOnlyForNewDevices) {
    ControlBarView& v = makeView();
    ControlBarOptionsButton& options = *v.optionsButton();
    AudioInputDevice a;
    a.id = "a";
    a.name = "Built-in";
    model.setMicrophones({a});
    // The baseline is read after the first microphones are set, as a new device list builds the
    // menu. The changes up to the next setMicrophones must leave this number alone.
    const int builds = options.builds();
    QMenu* menu = options.optionsMenuWidget();
    // Looks the item up by its text each time, giving null when there is none. The menu pointer is
    // fetched once and still used after the rebuild, so a rebuild must refill the same QMenu and
    // not replace it.
    auto action = [&](const QString& title) -> QAction* {
        for (QAction* act : menu->actions())
            if (act->text() == title) return act;
        return nullptr;
    };
    ASSERT_TRUE(action("None"));
    EXPECT_TRUE(action("None")->isChecked());
    EXPECT_FALSE(action("Video Effects…")) << "no video-effects panel to open";
    QAction* none = action("None");
    model.setCameraAvailable(true);
    model.setPhase(ControlBarPhase::recording());
    EXPECT_EQ(options.builds(), builds);
    EXPECT_EQ(action("None"), none) << "the same item, changed in place";
    EXPECT_FALSE(action("Record System Audio")->isEnabled());

    // A checkable QAction flips its own mark when triggered, so the menu has to set the marks
    // again from the model after the choice, even where the model's answer is the same as before.
    action("Built-in")->trigger();
    EXPECT_EQ(micChoices, 1);
    EXPECT_EQ(model.selectedMicrophoneID(), "a");
    // No levels: the microphone is off, so the menu keeps "None" checked as the model says.
    EXPECT_TRUE(action("None")->isChecked());
    EXPECT_FALSE(action("Built-in")->isChecked());

    AudioInputDevice b;
    b.id = "b";
    b.name = "USB Mic";
    model.setMicrophones({a, b});
    EXPECT_EQ(options.builds(), builds + 1);
    EXPECT_TRUE(action("USB Mic"));
}

TEST_F(ControlBarContentTest, ReportsItsNaturalSizeWhenTheFaceChanges) {
    ControlBarView& v = makeView();
    // Sizes are waited for through the event loop, since they need not arrive within the call that
    // changes the face. The assertion also guards sizes.back(), which is undefined on an empty
    // vector.
    ASSERT_TRUE(norvale::testing::pumpUntil([&] { return !sizes.empty(); }));
    const QSize picking = sizes.back();
    EXPECT_EQ(picking.height(), ControlBarView::kBarHeight);
    model.setPhase(ControlBarPhase::finalising());
    ASSERT_TRUE(norvale::testing::pumpUntil([&] { return sizes.back() != picking; }));
    EXPECT_LT(sizes.back().width(), picking.width());
    model.setPhase(ControlBarPhase::recording());
    model.raise(RecorderWarning::lowDiskSpace());
    // One chip adds 8 and 30 to the bar's 44, making 82. Waiting for that exact height passes over
    // sizes reported in between, such as one for the recording face before its chip.
    ASSERT_TRUE(norvale::testing::pumpUntil([&] { return sizes.back().height() == 44 + 8 + 30; })) << "a chip stacked above the bar";
    EXPECT_EQ(v.naturalSize(), sizes.back());
}
