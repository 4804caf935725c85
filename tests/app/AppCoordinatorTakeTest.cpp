// Whole takes through the take coordinator over the real flow, session and movie writers: from
// a URL to the opened editor, engine stops, quitting, discarding, failures before and after
// the take, and the detours through the application's windows.

#include "support/CoordinatorHarness.h"

#include "library/ActiveRecordings.h"
#include "platform/core/FreedMemory.h"
#include "platform/core/Logger.h"
#include "platform/support/CountingTrim.h"
#include "session/SessionMedia.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace norvale;
using namespace norvale::testing;
using State = AppCoordinator::State;

namespace {

// The window that had the keyboard before the picker opened. Tests give it to the picker and
// expect exactly this id to be handed the keyboard back.
constexpr uint32_t kPreviousWindow = 0x500;

// Reads with EXPECT, since ASSERT can't be used in a function that returns a value. On failure the
// caller gets a default manifest and its own checks go on without dereferencing an empty result.
SessionManifest manifestOf(const SessionFolder& folder) {
    auto manifest = SessionManifest::read(folder);
    EXPECT_TRUE(manifest);
    return manifest ? *manifest : SessionManifest{};
}

}  // namespace

// Follows one take from the URL command to its editor, with a pause in the middle. Frames carry
// their own timestamps, so the expected length comes from the times passed to framesUntil() and
// not from how long the test runs.
TEST(AppCoordinatorTakeTest, RecordUrlTakesAPausedTakeToItsEditor) {
    CoordinatorHarness h({.microphoneOn = true});
    h.picker->previousWindow = kPreviousWindow;
    std::vector<State> states;
    auto token = h.coordinator->state().observe([&](State s) { states.push_back(s); });

    h.coordinator->perform(ExternalCommand::record);
    ASSERT_EQ(h.state(), State::picking);
    h.pickerModel->setSelection(CoordinatorHarness::displaySelection());
    h.pickerModel->confirm();
    ASSERT_TRUE(pumpUntil([&] { return h.countdown->isRunning(); }));
    // Ends the countdown at once instead of waiting for its seconds.
    h.countdown->runOut();
    ASSERT_TRUE(pumpUntil([&] { return h.state() == State::recording; }));
    // The keyboard goes back when recording begins, not at the end of the take, and just once.
    EXPECT_EQ(h.activeWindow->handedBack, std::vector<uint32_t>{kPreviousWindow});
    EXPECT_EQ(h.barModel->phase(), ControlBarPhase::recording());
    EXPECT_TRUE(h.barModel->canChangeMicrophone());

    h.framesUntil(1001);
    // The same command pauses and resumes: the second call below ends the pause.
    h.coordinator->perform(ExternalCommand::pause);
    EXPECT_TRUE(h.barModel->isPaused());
    h.framesUntil(1001.5);
    h.coordinator->perform(ExternalCommand::pause);
    EXPECT_FALSE(h.barModel->isPaused());
    h.framesUntil(1002.5);
    h.coordinator->perform(ExternalCommand::stop);
    // The stop returns before the files are finished; the editor is opened once the finalisation
    // has settled.
    EXPECT_EQ(h.state(), State::finalising);
    ASSERT_TRUE(h.settle());

    EXPECT_EQ(h.state(), State::idle);
    // Pausing adds no entry, because it is a phase of the control bar and not a state of the
    // coordinator.
    EXPECT_EQ(states, (std::vector<State>{State::picking, State::countdown, State::recording, State::finalising, State::idle}));
    ASSERT_EQ(h.windows->openedEditors.size(), 1u);
    const auto& [folder, alert] = h.windows->openedEditors.front();
    EXPECT_FALSE(alert);
    EXPECT_TRUE(h.windows->alerts.empty());
    EXPECT_EQ(h.folderReloads.size(), 1u);
    const SessionManifest manifest = manifestOf(folder);
    EXPECT_EQ(manifest.status, SessionManifest::Status::finalised);
    ASSERT_TRUE(manifest.duration);
    // One second up to the pause at 1001 and one from the resume at 1001.5 to 1002.5 make 2.0;
    // with the pause counted it would be 2.5, outside the tolerance.
    EXPECT_NEAR(*manifest.duration, 2.0, 0.25) << "the half second of pause is not in the take";
    const auto media = SessionMedia::load(folder);
    EXPECT_TRUE(media) << "the finalised folder opens";
}

// Three ends the user didn't ask for. Each still finalises the take and opens its editor, and the
// reason travels with the editor as its alert instead of appearing as a separate one.
TEST(AppCoordinatorTakeTest, EngineStopsOpenTheTakeWithTheirReason) {
    struct Case {
        const char* name;
        std::function<void(CoordinatorHarness&)> stop;
        const char* message;
    };
    const Case cases[] = {
        {"system sleep", [](CoordinatorHarness& h) { h.sleepHandler(); }, "Your computer went to sleep."},
        {"low disk space",
         [](CoordinatorHarness& h) {
             *h.diskSpace = 100;
             // The disk check needs the scheduler's clock to move, its work on the control queue
             // to finish, and the result to reach this thread through the event loop, so each
             // round does the three in that order. Four rounds are the limit: if the stop never
             // comes, the wait below fails instead of this loop hanging.
             for (int i = 0; i < 4 && h.state() == State::recording; ++i) {
                 h.scheduler.advanceSeconds(1);
                 h.session()->queues().control->drain();
                 QCoreApplication::processEvents();
             }
         },
         "Your computer is almost out of disk space. Free up some space before recording again."},
        {"the source went away",
         [](CoordinatorHarness& h) { h.screen->endForGood(StopReason::sourceUnavailable(QStringLiteral("The window closed."))); },
         "The window closed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoordinatorHarness h;
        h.toRecording();
        h.framesUntil(1001);
        // Calling the handler while it is still empty would throw std::bad_function_call.
        ASSERT_TRUE(pumpUntil([&] { return bool(h.sleepHandler); }));   // handed over from the control queue
        c.stop(h);
        ASSERT_TRUE(pumpUntil([&] { return h.state() == State::idle; }));
        ASSERT_TRUE(h.settle());
        ASSERT_EQ(h.windows->openedEditors.size(), 1u);
        EXPECT_EQ(h.windows->openedEditors.front().second, (AppAlert{QStringLiteral("Recording stopped"), QString::fromUtf8(c.message)}));
        EXPECT_TRUE(h.windows->alerts.empty());
        EXPECT_EQ(manifestOf(h.windows->openedEditors.front().first).status, SessionManifest::Status::finalised);
    }
}

// Ends a take in three ways, each with a fresh harness. Together they show that the first end
// wins: a stop after a discard doesn't bring the take back, and a discard after a stop doesn't
// delete it.
TEST(AppCoordinatorTakeTest, QuittingFinalisesWithoutAnEditorAndDiscardLeavesNothing) {
    {
        CoordinatorHarness h;
        h.toRecording();
        h.framesUntil(1001);
        // Copied while the session exists, because the files are checked after the take has ended.
        const SessionFolder folder = h.session()->folder();
        // Waits for the whole task, so the manifest must already be final when it returns: an
        // application that quits has no later moment to finish it.
        awaitVoid(h.coordinator->prepareToTerminate());
        EXPECT_EQ(h.state(), State::idle);
        EXPECT_TRUE(h.windows->openedEditors.empty());
        EXPECT_EQ(manifestOf(folder).status, SessionManifest::Status::finalised);
    }
    {
        CoordinatorHarness h;
        h.toRecording();
        h.framesUntil(1001);
        const SessionFolder folder = h.session()->folder();
        h.barModel->actions().discard();
        h.barModel->actions().stop();   // a second end of the same take does nothing
        ASSERT_TRUE(h.settle());
        EXPECT_EQ(h.state(), State::idle);
        EXPECT_TRUE(h.windows->openedEditors.empty());
        EXPECT_FALSE(std::filesystem::exists(folder.url));
    }
    {
        CoordinatorHarness h;
        h.toRecording();
        h.framesUntil(1001);
        h.barModel->actions().stop();
        h.barModel->actions().stop();
        h.barModel->actions().discard();
        ASSERT_TRUE(h.settle());
        EXPECT_EQ(h.windows->openedEditors.size(), 1u) << "only the first stop counts";
        // The late discard must have left the files of the stopped take in place.
        EXPECT_TRUE(std::filesystem::exists(h.windows->openedEditors.front().first.fileURL("session.json")));
    }
}

// Freed memory goes back to the system around a take, never during it (a trim locks the arenas
// the capture allocates from): held from the countdown on, one trim follows however it ends.
TEST(AppCoordinatorTakeTest, MemoryIsGivenBackAfterATakeNeverDuringIt) {
    struct Case {
        const char* name;
        // Whether the take gets as far as recording before `end` runs; otherwise it ends in the
        // countdown.
        bool records;
        std::function<void(CoordinatorHarness&)> end;
    };
    const Case cases[] = {
        {"stopped", true, [](CoordinatorHarness& h) { h.coordinator->perform(ExternalCommand::stop); }},
        {"discarded", true, [](CoordinatorHarness& h) { h.barModel->actions().discard(); }},
        {"cancelled in the countdown", false, [](CoordinatorHarness& h) { h.coordinator->cancel(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the harness and so destroyed after it, which keeps it in place while the
        // harness shuts down.
        CountingTrim trim;
        CoordinatorHarness h;
        h.toPicking();
        EXPECT_FALSE(platform::FreedMemory::isHeld()) << "picking captures nothing";
        // Ends the picking without a take, which must not ask for a trim. It also returns the
        // coordinator to idle, where the next start begins.
        h.coordinator->cancel();
        EXPECT_FALSE(trim.isWaiting()) << "nor frees much";
        if (c.records) {
            h.toRecording();
            h.framesUntil(1001);
        } else {
            h.toCountdown();
        }
        // Holds in both branches: memory is already held in the countdown, before any frame has
        // been recorded.
        EXPECT_TRUE(platform::FreedMemory::isHeld());
        c.end(h);
        ASSERT_TRUE(h.settle());
        EXPECT_EQ(h.state(), State::idle);
        EXPECT_FALSE(platform::FreedMemory::isHeld());
        // Checks that a trim is due after the take, not that it has already run.
        EXPECT_TRUE(trim.isWaiting());
    }
}

// Three ways out of the countdown: cancelled by the user, over at once because it has no seconds,
// and cut short by the engine.
TEST(AppCoordinatorTakeTest, CountdownEnds) {
    // The user cancels the countdown: the prepared take is discarded and the keyboard goes back.
    {
        CoordinatorHarness h;
        h.picker->previousWindow = kPreviousWindow;
        h.toCountdown();
        // The take is prepared while the countdown runs. Without this wait there might be no
        // session yet, and so no folder whose removal could be checked.
        ASSERT_TRUE(pumpUntil([&] { return h.coordinator->flow() && h.coordinator->flow()->session(); }));
        const SessionFolder folder = h.coordinator->flow()->session()->folder();
        h.countdown->cancel();   // Escape on the countdown
        ASSERT_TRUE(h.settle());
        EXPECT_EQ(h.state(), State::idle);
        EXPECT_EQ(h.activeWindow->handedBack, std::vector<uint32_t>{kPreviousWindow});
        EXPECT_FALSE(std::filesystem::exists(folder.url));
        EXPECT_TRUE(h.windows->alerts.empty());
    }
    // A countdown of no seconds starts the take as soon as it is prepared.
    {
        CoordinatorHarness h({.countdownSeconds = 0});
        h.toCountdown();
        ASSERT_TRUE(pumpUntil([&] { return h.state() == State::recording; }));
        // The session has to have left its prepared phase as well; the coordinator's state alone
        // wouldn't show that the capture was started.
        EXPECT_NE(h.session()->phase(), RecordingSession::Phase::prepared);
    }
    // The engine ends the take before it started.
    {
        CoordinatorHarness h;
        h.picker->previousWindow = kPreviousWindow;
        h.toCountdown();
        // The stream has to be running before it can end by itself, which makes this a take that
        // was prepared but never started.
        ASSERT_TRUE(pumpUntil([&] { return h.screen && h.screen->isRunning(); }));
        const SessionFolder folder = h.coordinator->flow()->session()->folder();
        h.screen->endForGood(StopReason::sourceUnavailable(QStringLiteral("The display was disconnected.")));
        ASSERT_TRUE(pumpUntil([&] { return h.state() == State::idle; }));
        ASSERT_TRUE(h.settle());
        // Nothing was recorded, so there is no editor to carry the reason, and it appears as an
        // alert of its own. The title says that the recording couldn’t start, not that it stopped.
        EXPECT_EQ(h.windows->alerts,
                  (std::vector<AppAlert>{{QStringLiteral("The recording couldn’t start."), QStringLiteral("The display was disconnected.")}}));
        EXPECT_EQ(h.activeWindow->handedBack, std::vector<uint32_t>{kPreviousWindow});
        EXPECT_TRUE(h.windows->openedEditors.empty());
        EXPECT_FALSE(std::filesystem::exists(folder.fileURL("screen.mov")));
    }
}

// A failure that onboarding can put right, a refused screen recording or a missing folder, opens
// onboarding and shows no alert. Others, such as a window that is gone, give an alert made of the
// error's description and its suggestion.
TEST(AppCoordinatorTakeTest, FailedPreparationsAlertOrSendToOnboarding) {
    struct Case {
        const char* name;
        std::function<void(CoordinatorHarness&)> arrange;
        // The expected log entries; an alert is logged as its title and its message with " | "
        // between them.
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"the window is gone",
         [](CoordinatorHarness& h) { h.resolveError = SourceError::of(SourceError::Code::windowUnavailable); },
         {"windows.alert The recording couldn’t start. | " + description(SourceError::of(SourceError::Code::windowUnavailable)).toStdString() +
          " " + recoverySuggestion(SourceError::of(SourceError::Code::windowUnavailable)).toStdString()}},
        {"screen recording refused while resolving",
         [](CoordinatorHarness& h) { h.resolveError = SourceError::of(SourceError::Code::screenRecordingNotAllowed); },
         {"windows.onboarding"}},
        {"screen recording refused by the stream",
         [](CoordinatorHarness& h) {
             // Lets the preparation get as far as starting the stream and refuses there, so the
             // same refusal is met later than in the case above.
             h.script->startResult =
                 platform::unexpected(ScreenCapturing::Error{ScreenCapturing::Error::Code::userDeclined, "refused"});
         },
         {"windows.onboarding"}},
        {"no recordings folder any more",
         [](CoordinatorHarness& h) { h.folderError = RecordingsFolderError::notChosen; },
         {"windows.onboarding"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoordinatorHarness h;
        h.picker->previousWindow = kPreviousWindow;
        c.arrange(h);
        platform::LogCapture logs;
        h.toPicking();
        h.pickerModel->setSelection(CoordinatorHarness::displaySelection());
        h.pickerModel->confirm();   // some failures come at once, others once the stream starts
        ASSERT_TRUE(pumpUntil([&] { return h.state() == State::idle; }));
        ASSERT_TRUE(h.settle());
        std::vector<std::string> shown;
        // The log also holds calls to the picker, the bar and the inputs. Keeping the two window
        // calls shows both that the right one was made and that the other wasn't.
        for (const auto& call : *h.log) {
            if (call.rfind("windows.alert", 0) == 0 || call.rfind("windows.onboarding", 0) == 0) shown.push_back(call);
        }
        EXPECT_EQ(shown, c.shown);
        // Expected once in every case, also when onboarding opens and no alert tells the user
        // about the error.
        EXPECT_EQ(logs.countContaining("The recording couldn’t start: "), 1);
        EXPECT_EQ(h.activeWindow->handedBack, std::vector<uint32_t>{kPreviousWindow});
        EXPECT_FALSE(h.countdown->isRunning()) << "the failure cut the countdown short";
        EXPECT_FALSE(h.inputs->active);
    }
}

// After a failed stop, recovery is asked for if the manifest still says `recording` and no part of
// the take may still be writing. A recovered take opens its editor with an alert; each other
// outcome gives an alert alone.
TEST(AppCoordinatorTakeTest, FailedFinalisationsFallBackOnRecovery) {
    struct Case {
        const char* name;
        SessionManifest::Status statusLeft;   // what "session.json" says after the failed stop
        // Null leaves the harness's own answer in place, which the case using it expects to bring
        // no editor.
        std::function<RecorderServices::RecoverResult(SessionFolder, SessionManifest)> recover;
        bool recovers;
        bool opensEditor;
        const char* logged;
        const char* suggestion = nullptr;   // the end of the alert's message, when it matters
        bool stillHeld = false;             // a part of the take may still be writing
    };
    // Answers with the same manifest marked as recovered. It also serves the two cases where
    // recovery must not be asked for: it would succeed there, so an unwanted call would show up as
    // an opened editor.
    const auto recovered = [](SessionFolder, SessionManifest m) {
        m.status = SessionManifest::Status::recovered;
        return RecorderServices::RecoverResult(std::optional<SessionManifest>(m));
    };
    // Returns the failure as a value and throws nothing, despite its name. EIO has no advice of
    // its own in this table, unlike the full disk below.
    const auto throwing = [](SessionFolder f, SessionManifest) {
        return RecorderServices::RecoverResult(platform::unexpected(SessionFileError{platform::FileError{EIO, "read", f.url.string()}}));
    };
    // ENOSPC is the error that must turn the end of the alert into advice to free up space.
    const auto diskFull = [](SessionFolder f, SessionManifest) {
        return RecorderServices::RecoverResult(
            platform::unexpected(SessionFileError{platform::FileError{ENOSPC, "write", (f.url / "session.json").string()}}));
    };
    const Case cases[] = {
        {"recovery fails on a full disk", SessionManifest::Status::recording, diskFull, true, false, "Couldn’t recover",
         "The disk is full. Free up some space, then open Norvale again: it will recover what was recorded."},
        {"manifest still recording, recovered", SessionManifest::Status::recording, recovered, true, true, nullptr},
        {"manifest still recording, nothing to recover", SessionManifest::Status::recording, nullptr, true, false, nullptr},
        {"recovery fails", SessionManifest::Status::recording, throwing, true, false, "Couldn’t recover 2026-12-16 10.00.00: "},
        {"manifest already finalised", SessionManifest::Status::finalised, recovered, false, false, nullptr},
        {"a part of the take still writing", SessionManifest::Status::recording, recovered, false, false, nullptr,
         "Part of the recording hasn’t finished writing. The next time Norvale opens, it will recover what was recorded.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoordinatorHarness h;
        // The failure, the manifest it leaves and the recovery's answer are all set up before the
        // take starts, so that they are in place when it is stopped.
        h.stopError = RecordingError::couldNotSaveSession(QStringLiteral("disk full"));
        h.statusAfterFailedStop = c.statusLeft;
        h.recoverAnswer = c.recover;
        h.holdsFolderAfterFailedStop = c.stillHeld;
        h.toRecording();
        const SessionFolder folder = h.session()->folder();
        h.framesUntil(1001);
        platform::LogCapture logs;
        // While recording, the toggle acts as a stop.
        h.coordinator->toggleRecording();
        ASSERT_TRUE(h.settle());
        EXPECT_EQ(h.state(), State::idle);
        EXPECT_EQ(logs.countContaining("The recording didn’t finish properly: "), 1);
        const bool askedToRecover = std::find_if(h.log->begin(), h.log->end(), [](const std::string& s) {
                                        return s.rfind("services.recover", 0) == 0;
                                    }) != h.log->end();
        EXPECT_EQ(askedToRecover, c.recovers);
        // Together with the count of alerts below, this requires exactly one of the two: the
        // message comes with the editor or by itself, never both and never neither.
        EXPECT_EQ(h.windows->openedEditors.size(), c.opensEditor ? 1u : 0u);
        if (c.opensEditor && !h.windows->openedEditors.empty()) {
            ASSERT_TRUE(h.windows->openedEditors.front().second);
            EXPECT_EQ(h.windows->openedEditors.front().second->title, QStringLiteral("The recording didn’t finish properly."));
        }
        EXPECT_EQ(h.windows->alerts.size(), c.opensEditor ? 0u : 1u);
        if (!h.windows->alerts.empty()) {
            EXPECT_EQ(h.windows->alerts.front().title, QStringLiteral("The recording didn’t finish properly."));
            if (c.suggestion) {
                ASSERT_TRUE(h.windows->alerts.front().message);
                // Compares the end alone, because the message begins with the texts of the error
                // that made the stop fail.
                EXPECT_TRUE(h.windows->alerts.front().message->endsWith(QString::fromUtf8(c.suggestion)))
                    << h.windows->alerts.front().message->toStdString();
            }
        }
        // Null means that the log isn't checked for a further line, not that there must be none.
        if (c.logged) {
            EXPECT_EQ(logs.countContaining(c.logged), 1);
        }
        // The list of active recordings is reached through a static call and isn't part of the
        // harness. A case that leaves its folder held would otherwise pass that on to whatever
        // runs next.
        ActiveRecordings::remove(folder);
    }
}

// Covers the order of the list, a repeated warning and the removal of one. The Space warning is
// raised first and the disk warning second, so the disk warning leads.
TEST(AppCoordinatorTakeTest, WarningsAreListedOnceNewestFirst) {
    CoordinatorHarness h;
    CaptureSelection space = CoordinatorHarness::displaySelection();
    space.source = CaptureSource::space(7);
    h.toRecording(space);
    // The tracker's handler is called directly below, so the test stops here if recording a Space
    // didn't install one.
    ASSERT_TRUE(h.spaceTracker && h.spaceTracker->handler);
    h.framesUntil(1001);
    h.spaceTracker->handler(false);   // left the recorded Space
    *h.diskSpace = 1'000'000'000;     // low, not yet too low
    // Moves the disk check on by a second a round and lets the control queue finish its work. The
    // amount free is enough to go on recording but low enough to warn; the 100 used for the engine
    // stop ends the take.
    for (int i = 0; i < 3; ++i) {
        h.scheduler.advanceSeconds(1);
        h.session()->queues().control->drain();
    }
    ASSERT_TRUE(pumpUntil([&] { return h.barModel->warnings().size() == 2; }));
    h.spaceTracker->handler(false);   // the same warning again stays where it is
    // Had the repeat counted as new, leftSpace() would have moved to the front or been listed
    // twice.
    EXPECT_EQ(h.barModel->warnings(), (std::vector<RecorderWarning>{RecorderWarning::lowDiskSpace(), RecorderWarning::leftSpace()}));
    // Coming back to the Space takes away its own warning and leaves the one about the disk.
    h.spaceTracker->handler(true);
    EXPECT_EQ(h.barModel->warnings(), std::vector<RecorderWarning>{RecorderWarning::lowDiskSpace()});
}

// The bubble follows a recorded window, an outline is drawn around a window or a region, and a
// whole display gets neither.
TEST(AppCoordinatorTakeTest, CompanionsFollowTheKindOfTake) {
    struct Case {
        const char* name;
        CaptureSelection selection;
        std::vector<std::string> atStart;
    };
    const Case cases[] = {
        {"window", CoordinatorHarness::windowSelection(0x4400011), {"bubble.follow 71303185", "outline.show window countdown"}},
        {"region", CoordinatorHarness::regionSelection(), {"outline.show region countdown"}},
        {"display", CoordinatorHarness::displaySelection(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoordinatorHarness h;
        h.toPicking();
        // Empties the log, so that calls made while opening the picker don't count.
        h.takeCalls();
        h.pickerModel->setSelection(c.selection);
        h.pickerModel->confirm();
        std::vector<std::string> companions;
        // Keeps the calls that depend on the kind of take. They are read right after confirm(),
        // with no events pumped in between, so they have to be made synchronously.
        for (const auto& call : h.takeCalls()) {
            if (call.rfind("bubble.follow", 0) == 0 || call.rfind("outline.", 0) == 0) companions.push_back(call);
        }
        EXPECT_EQ(companions, c.atStart);
    }
}

// The bar can lead from picking to the settings and back. The window that had the keyboard first
// must survive the detour, although the picker finds a different situation when it reopens.
TEST(AppCoordinatorTakeTest, SettingsDetourReopensThePickerAndACancelReturnsTheFirstWindow) {
    CoordinatorHarness h;
    h.picker->previousWindow = kPreviousWindow;
    h.toPicking();
    h.barModel->actions().openSettings();
    EXPECT_EQ(h.state(), State::idle);
    ASSERT_TRUE(h.windows->settingsClose);
    // The user is on the way to the settings window, so handing the keyboard back now would take
    // it away from there.
    EXPECT_TRUE(h.activeWindow->handedBack.empty());

    h.picker->previousWindow = std::nullopt;   // the settings window was frontmost when the picker reopened
    h.windows->settingsClose();
    EXPECT_EQ(h.state(), State::picking);
    // The coordinator has put the remembered window back into the picker, which had found none
    // itself; the cancel below relies on it.
    EXPECT_EQ(h.picker->previousWindow, kPreviousWindow);
    h.pickerModel->cancel();
    EXPECT_EQ(h.activeWindow->handedBack, std::vector<uint32_t>{kPreviousWindow});

    // With another window still open, closing the settings reopens nothing.
    h.toPicking();
    h.barModel->actions().showVoiceIsolation();
    EXPECT_EQ(h.log->back(), "windows.settings audio reopening");
    // Another open window means that the user has gone on to something else, so the picker must
    // not come up over it.
    h.windows->openWindows = true;
    h.windows->settingsClose();
    EXPECT_EQ(h.state(), State::idle);
}

// A request made before there is a recordings folder isn't lost: onboarding is opened with a
// continuation, logged as "then", and finishing it takes up the picking that was asked for.
TEST(AppCoordinatorTakeTest, OnboardingFirstThenPicking) {
    CoordinatorHarness h({.hasFolder = false});
    h.coordinator->newRecording();
    EXPECT_EQ(h.state(), State::idle);
    ASSERT_EQ(h.takeCalls(), std::vector<std::string>{"windows.onboarding then"});
    // Set before the continuation runs, because the coordinator looks for a folder again at that
    // point.
    h.hasFolder = true;
    h.windows->onboardingFinish();
    EXPECT_EQ(h.state(), State::picking);
}

// The shortcut takes the window under the pointer without a separate confirmation and goes
// straight to the countdown. With nothing hovered it closes the picker and gives the keyboard
// back, as a cancel does.
TEST(AppCoordinatorTakeTest, ShortcutWhilePickingTakesTheHoveredWindowOrCloses) {
    {
        CoordinatorHarness h;
        h.toPicking();
        h.picker->hovered = CoordinatorHarness::windowSelection(0x4400011);
        h.coordinator->toggleRecording();
        EXPECT_EQ(h.state(), State::countdown);
        EXPECT_EQ(h.coordinator->flow()->selection(), CoordinatorHarness::windowSelection(0x4400011));
    }
    {
        CoordinatorHarness h;
        h.picker->previousWindow = kPreviousWindow;
        h.toPicking();
        h.coordinator->toggleRecording();
        EXPECT_EQ(h.state(), State::idle);
        EXPECT_EQ(h.activeWindow->handedBack, std::vector<uint32_t>{kPreviousWindow});
    }
}

// One interrupted recording and one open in an editor go through the launch work. The open one
// must reach the retention step as a folder to keep.
TEST(AppCoordinatorTakeTest, LaunchRecoversRetainsSparingOpenEditorsAndReloads) {
    CoordinatorHarness h;
    h.settings->setHasCompletedOnboarding(false);
    const SessionFolder open{h.recordingsFolder / "2026-11-01 08.00.00"};
    const SessionFolder interrupted{h.recordingsFolder / "2026-12-15 18.00.00"};
    h.windows->editors = {open};
    h.interrupted = {interrupted};
    platform::LogCapture logs;
    const std::vector<SessionFolder> recovered = await(h.coordinator->launch());
    EXPECT_EQ(recovered, std::vector<SessionFolder>{interrupted});
    // The order matters: interrupted takes are recovered before expired ones are removed, and the
    // library reloads last, so that it lists the result of both.
    EXPECT_EQ(h.takeCalls(), (std::vector<std::string>{"windows.onboarding", "services.recoverInterrupted", "services.removeExpired",
                                                       "library.reload"}));
    ASSERT_EQ(h.retentionKeeps.size(), 1u);
    EXPECT_EQ(h.retentionKeeps.front(), std::vector<SessionFolder>{open});
    EXPECT_TRUE(logs.contains("Recovered 1 interrupted recordings"));
}

TEST(AppCoordinatorTakeTest, TheBarsCameraSwitchAndTheOutlineSettingActAtOnce) {
    // While picking: the camera switch turns the setting and the live camera off and on, and the
    // bubble follows the live camera; without camera access the settings open instead.
    {
        CoordinatorHarness h({.cameraOn = true});
        h.barModel->setCameras({CameraDevice{"cam", "Test Camera"}});
        h.toPicking();
        EXPECT_TRUE(h.coordinator->isBubbleShown());
        EXPECT_TRUE(h.barModel->isCameraVisible());
        // Drops the calls that led here, so that each comparison below sees the effect of a single
        // switch.
        h.takeCalls();
        h.barModel->actions().toggleCamera();
        EXPECT_FALSE(h.settings->cameraEnabled());
        EXPECT_EQ(h.takeCalls(), (std::vector<std::string>{"inputs.stopCamera", "bubble.hide"}));
        h.barModel->actions().toggleCamera();
        EXPECT_TRUE(h.settings->cameraEnabled());
        EXPECT_EQ(h.takeCalls(), (std::vector<std::string>{"inputs.startCamera", "bubble.show picking"}));
        // Turns the camera off once more, so that the next switch is an attempt to turn it on, now
        // without access.
        h.barModel->actions().toggleCamera();
        h.takeCalls();
        h.cameraAccess = PermissionsSystem::AuthorizationStatus::denied;
        h.barModel->actions().toggleCamera();
        EXPECT_FALSE(h.settings->cameraEnabled());
        // The whole picking is taken down before the settings open on the camera, and they are
        // told to reopen the picker afterwards. The camera setting stays off, since it couldn't be
        // used.
        EXPECT_EQ(h.takeCalls(), (std::vector<std::string>{"picker.close", "bar.hide", "bubble.follow none", "inputs.deactivate",
                                                           "windows.settings camera reopening"}));
    }
    // During a take that records the camera: hiding the picture keeps the camera recording, and
    // the end of the take shows the picture again.
    {
        CoordinatorHarness h({.cameraOn = true});
        h.toRecording();
        // The rest rests on this: with the camera in the take, the switch may hide its picture but
        // must not stop the device.
        ASSERT_TRUE(h.coordinator->flow()->options()->recordsCamera);
        h.takeCalls();
        h.barModel->actions().toggleCamera();
        EXPECT_FALSE(h.barModel->isCameraVisible());
        // No "inputs.stopCamera" here, unlike the same switch while picking.
        EXPECT_EQ(h.takeCalls(), std::vector<std::string>{"bubble.picture off"});
        h.framesUntil(1001);
        h.barModel->actions().stop();
        ASSERT_TRUE(h.settle());
        const auto calls = h.takeCalls();
        EXPECT_NE(std::find(calls.begin(), calls.end(), "bubble.picture on"), calls.end());
        // The bubble is hidden once, at the end of the take; a second call would mean that two
        // paths both clean up.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "bubble.hide"), 1);
    }
    // The outline setting during a region take: off removes the outline, on brings it back in
    // the take's phase, faded out while the area is off screen.
    {
        CoordinatorHarness h;
        h.toRecording(CoordinatorHarness::regionSelection());
        // Paused first, so that the outline brought back later has to take the current phase and
        // can't simply start as recording.
        h.coordinator->pause();
        h.takeCalls();
        h.settings->setShowsRecordingOutline(false);
        EXPECT_EQ(h.takeCalls(), std::vector<std::string>{"outline.hide"});
        // Reported while there is no outline to fade, so it has to be remembered and applied after
        // the next show.
        h.bubble->onCaptureVisibilityChange(false);
        h.settings->setShowsRecordingOutline(true);
        EXPECT_EQ(h.takeCalls(), (std::vector<std::string>{"outline.show region paused", "outline.offScreen"}));
        // The outline is updated in place: a change of phase must not hide it and show it again.
        h.coordinator->resume();
        EXPECT_EQ(h.takeCalls(), std::vector<std::string>{"outline.phase recording"});
    }
}
