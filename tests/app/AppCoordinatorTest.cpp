// Every command of the take coordinator in every state, over the real recording flow and
// session with scripted inputs, real movie writers and a manual clock.

#include "support/CoordinatorHarness.h"

#include "platform/core/Logger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace norvale;
using namespace norvale::testing;
using State = AppCoordinator::State;

namespace {

// The window the scripted picker reports as active before a take. A cell that sets
// `handsFocusBack` expects exactly this id to be handed back, once.
constexpr uint32_t kPreviousWindow = 0x500;

// Starting points for a row. `paused` is separate from `recording` here although the coordinator
// reports State::recording for both; the pause shows only in the bar model.
enum class From { idle, picking, countdown, recording, paused, finalising };

// Has no default case, so a compiler that checks enum switches can point out a new starting point
// that lacks a name here.
const char* fromText(From from) {
    switch (from) {
    case From::idle: return "idle";
    case From::picking: return "picking";
    case From::countdown: return "countdown";
    case From::recording: return "recording";
    case From::paused: return "paused";
    case From::finalising: return "finalising";
    }
    return "";
}

// One way to drive the coordinator. The harness is passed in rather than captured, so the same
// entry can run against a new harness for each cell.
struct Command {
    const char* name;
    std::function<void(CoordinatorHarness&)> run;
};

// A folder distinct from the take's, so that opening it can be told apart from opening the
// recording in progress.
SessionFolder otherRecording(const CoordinatorHarness& h) { return SessionFolder{h.recordingsFolder / "2026-12-01 09.00.00"}; }
// The folder the take is expected to be written to. `runRow` compares opened editors with it, so
// its name has to match the one the harness's take receives.
SessionFolder takeFolder(const CoordinatorHarness& h) { return SessionFolder{h.recordingsFolder / "2026-12-16 10.00.00"}; }

// The order is a contract: cell i of a table is checked against entry i here. A command added,
// removed or moved needs the same change in all six tables. The static list is built once, on the
// first call, so the returned reference stays valid.
const std::vector<Command>& commands() {
    static const std::vector<Command> list = {
        {"new recording", [](CoordinatorHarness& h) { h.coordinator->newRecording(); }},
        {"start/stop shortcut", [](CoordinatorHarness& h) { h.coordinator->toggleRecording(); }},
        {"pause shortcut",
         [](CoordinatorHarness& h) {
             // The shortcut is modelled as a toggle decided by the bar model, whereas "url pause"
             // sends the same command in both cases and leaves the choice to the coordinator.
             if (h.barModel->isPaused()) {
                 h.coordinator->resume();
             } else {
                 h.coordinator->pause();
             }
         }},
        {"picker confirm", [](CoordinatorHarness& h) { h.pickerModel->confirm(); }},
        {"picker cancel", [](CoordinatorHarness& h) { h.pickerModel->cancel(); }},
        {"bar stop", [](CoordinatorHarness& h) { h.barModel->actions().stop(); }},
        {"bar discard", [](CoordinatorHarness& h) { h.barModel->actions().discard(); }},
        {"url record", [](CoordinatorHarness& h) { h.coordinator->perform(ExternalCommand::record); }},
        {"url stop", [](CoordinatorHarness& h) { h.coordinator->perform(ExternalCommand::stop); }},
        {"url pause", [](CoordinatorHarness& h) { h.coordinator->perform(ExternalCommand::pause); }},
        {"url recordings", [](CoordinatorHarness& h) { h.coordinator->perform(ExternalCommand::recordings); }},
        {"reopen without windows", [](CoordinatorHarness& h) { h.coordinator->handleReopen(); }},
        {"reopen with windows",
         [](CoordinatorHarness& h) {
             // Set before the call, since the coordinator's answer depends on it: from idle,
             // reopening brings up the picker without windows and does nothing with them.
             h.windows->openWindows = true;
             h.coordinator->handleReopen();
         }},
        {"settings", [](CoordinatorHarness& h) { h.coordinator->showSettings(); }},
        {"recordings", [](CoordinatorHarness& h) { h.coordinator->showRecordings(); }},
        {"open a recording", [](CoordinatorHarness& h) { h.coordinator->open(otherRecording(h)); }},
        {"open the take", [](CoordinatorHarness& h) { h.coordinator->open(takeFolder(h)); }},
    };
    return list;
}

// What one command must do from one starting point. Tables fill it by position and leave off
// trailing defaults, so a new field belongs at the end. For example, {"bar stop",
// State::finalising, kTakeStops, false, nullptr, false, true, true} means not quiet, no log line
// checked, no focus handed back, the editor opens and the clock shows a pause.
struct Cell {
    const char* command;
    State next;
    // Presenter calls that must appear, in this order, among the calls the command made at
    // once; empty with `quiet` set: no call at all.
    std::vector<std::string> calls;
    // With this set, `calls` is not looked at. Leaving both at their defaults would accept any
    // calls, because an empty list is contained in every other.
    bool quiet = false;
    // Null skips the check; it does not demand that nothing was logged.
    const char* logLine = nullptr;   // a line the command logged, when it logs one
    // False is checked too: then no window at all may be handed back.
    bool handsFocusBack = false;
    // Also checked when false, which is how the tables show that a discarded take does not open.
    bool opensEditor = false;        // once the take work has ended, the take opens in an editor
    // Read right after the command, before the take work is settled, so a take stopped while
    // paused still counts as paused.
    bool paused = false;             // the bar's clock shows a pause
};

// Tests for a subsequence, not equality: calls a, x, b contain a, b but not b, a. Presenter calls
// that a table does not name may therefore appear in between without failing the cell.
bool containsInOrder(const std::vector<std::string>& calls, const std::vector<std::string>& wanted) {
    auto it = calls.begin();
    for (const std::string& w : wanted) {
        it = std::find(it, calls.end(), w);
        if (it == calls.end()) return false;
        // Moves past the match, so a call wanted twice has to have been made twice.
        ++it;
    }
    return true;
}

std::string joined(const std::vector<std::string>& calls) {
    std::string text;
    for (const auto& c : calls) text += (text.empty() ? "" : ", ") + c;
    return text;
}

// Brings a new harness to the starting point through the real flow. It returns void because the
// ASSERT macros need that.
void enter(CoordinatorHarness& h, From from) {
    // Set before any step, so it is already in place when the picker opens.
    h.picker->previousWindow = kPreviousWindow;
    switch (from) {
    case From::idle: break;
    case From::picking:
        h.toPicking();
        // Gives the picker something to record, as the picking row expects confirm to lead into
        // the countdown.
        h.pickerModel->setSelection(CoordinatorHarness::displaySelection());
        break;
    case From::countdown:
        h.toCountdown();
        // Waits for the session as well as the flow, so that the command meets a countdown whose
        // session exists. The flow is tested first because it may still be null while pumping.
        ASSERT_TRUE(pumpUntil([&] { return h.coordinator->flow() && h.coordinator->flow()->session(); }));
        break;
    // These three share the way into a running take with frames and differ only in what follows.
    case From::recording:
    case From::paused:
    case From::finalising:
        h.toRecording();
        h.framesUntil(1001);
        if (from == From::paused) {
            h.coordinator->pause();
            // The coordinator's state stays `recording` through a pause, so the bar model is what
            // proves that it took hold.
            ASSERT_TRUE(h.barModel->isPaused());
        }
        // Nothing is pumped after the stop, so the command still finds the take finalising. No
        // cell of that row expects the take to open in an editor afterwards.
        if (from == From::finalising) h.coordinator->stopRecording(h.coordinator->flow(), StopReason::user(), false);
        break;
    }
}

// Runs each command from the given starting point in a harness of its own, so no cell sees what
// another left behind. Immediate effects are checked first: state, calls, log, focus and pause.
// Only then is the remaining work settled and the editor checked. Those effects use EXPECT, so one
// wrong cell does not hide the rest of the row.
void runRow(From from, const std::vector<Cell>& cells) {
    // Guards the lookup by index below.
    ASSERT_EQ(cells.size(), commands().size());
    for (size_t i = 0; i < cells.size(); ++i) {
        const Cell& cell = cells[i];
        const Command& command = commands()[i];
        // Catches a table whose cells are out of step with `commands()`. It compares the text, not
        // the pointers.
        ASSERT_STREQ(cell.command, command.name);
        SCOPED_TRACE(std::string(fromText(from)) + " × " + command.name);

        CoordinatorHarness h;
        enter(h, from);
        // Throws away the calls made on the way to the starting point, so that the next
        // `takeCalls` returns only the command's own.
        h.takeCalls();
        h.activeWindow->handedBack.clear();
        // Created after `enter`, so that a line logged during the set-up, such as the one for
        // pausing, cannot satisfy a cell.
        platform::LogCapture logs;
        command.run(h);
        // Taken before settling, which keeps calls made by later work out of the comparison.
        const std::vector<std::string> calls = h.takeCalls();

        // Compared as text so that a failure prints state names.
        EXPECT_EQ(AppCoordinator::toText(h.state()), AppCoordinator::toText(cell.next));
        if (cell.quiet) {
            EXPECT_TRUE(calls.empty()) << joined(calls);
        } else {
            EXPECT_TRUE(containsInOrder(calls, cell.calls)) << "made: " << joined(calls) << "\nwanted: " << joined(cell.calls);
        }
        if (cell.logLine) {
            EXPECT_TRUE(logs.contains(cell.logLine)) << cell.logLine;
        }
        EXPECT_EQ(h.activeWindow->handedBack,
                  cell.handsFocusBack ? std::vector<uint32_t>{kPreviousWindow} : std::vector<uint32_t>{});
        EXPECT_EQ(h.barModel->isPaused(), cell.paused);

        // Counted after the command, so only editors opened by the finishing take work count.
        // "open the take" from idle opens its editor at once; that one lies before this mark, and
        // `opensEditor` stays false.
        const size_t editorsBefore = h.windows->openedEditors.size();
        // This is the state after the command, so confirming the picker skips settling too, while
        // a cancelled countdown is settled.
        if (h.state() != State::countdown) {   // a countdown waits for its end
            ASSERT_TRUE(h.settle());
        }
        // Looks only for the take's folder among the new editors, so another recording's editor is
        // no match.
        const bool opened = std::any_of(h.windows->openedEditors.begin() + static_cast<std::ptrdiff_t>(editorsBefore),
                                        h.windows->openedEditors.end(),
                                        [&](const auto& e) { return e.first.url == takeFolder(h).url; });
        EXPECT_EQ(opened, cell.opensEditor);
    }
}

// Shared by the idle commands that begin a new take. The camera preview has to stop before the
// inputs hold the camera.
const std::vector<std::string> kPickerOpens = {"windows.stopCameraPreview", "inputs.holdCamera", "inputs.activate", "picker.present", "bar.show 7"};
const std::vector<std::string> kTakeStarts = {"picker.rememberRegion", "picker.close", "bar.place", "countdown.run 3"};
// The sequence for cancelling. Commands that leave the picker for another window list their own
// shorter one, ending with that window's call.
const std::vector<std::string> kPickerEnds = {"picker.close", "bar.hide", "bubble.follow none", "inputs.deactivate"};
// Differs from `kPickerEnds` only in its first call, as the picker is already closed by the time
// the countdown runs.
const std::vector<std::string> kCountdownEnds = {"countdown.cancel", "bar.hide", "bubble.follow none", "inputs.deactivate"};
// Used by the stops that keep the take. Discarding has its own list, with the bar hidden and the
// inputs deactivated at once.
const std::vector<std::string> kTakeStops = {"bubble.follow none", "inputs.stopCamera"};

}  // namespace

// Commands from another app are logged even when they change nothing, so "url stop" is quiet
// towards the presenters but still has a log line.
TEST(AppCoordinatorTest, Idle) {
    runRow(From::idle, {
        {"new recording", State::picking, kPickerOpens},
        {"start/stop shortcut", State::picking, kPickerOpens},
        {"pause shortcut", State::idle, {}, true},
        {"picker confirm", State::idle, {}, true},
        {"picker cancel", State::idle, {}, true},
        {"bar stop", State::idle, {}, true},
        {"bar discard", State::idle, {}, true},
        {"url record", State::picking, kPickerOpens, false, "record from another app while idle"},
        {"url stop", State::idle, {}, true, "stop from another app while idle"},
        {"url pause", State::idle, {}, true, "pause from another app while idle"},
        {"url recordings", State::idle, {"windows.recordings"}, false, "recordings from another app while idle"},
        {"reopen without windows", State::picking, kPickerOpens},
        {"reopen with windows", State::idle, {}, true},
        {"settings", State::idle, {"windows.settings none"}},
        {"recordings", State::idle, {"windows.recordings"}},
        {"open a recording", State::idle, {"windows.editor 2026-12-01 09.00.00"}},
        {"open the take", State::idle, {"windows.editor 2026-12-16 10.00.00"}},
    });
}

// Opening settings, recordings or an editor ends picking, since the state returns to idle before
// the window appears. Only a cancel hands focus back; in the other cases one of the app's own
// windows comes up.
TEST(AppCoordinatorTest, Picking) {
    runRow(From::picking, {
        {"new recording", State::picking, {}, true, "New Recording ignored while picking"},
        {"start/stop shortcut", State::countdown, {"picker.chooseHoveredWindow", "picker.rememberRegion", "picker.close", "bar.place", "countdown.run 3"}},
        {"pause shortcut", State::picking, {}, true},
        {"picker confirm", State::countdown, kTakeStarts},
        {"picker cancel", State::idle, kPickerEnds, false, nullptr, true},
        {"bar stop", State::picking, {}, true},
        {"bar discard", State::picking, {}, true},
        {"url record", State::picking, {}, true, "record from another app while picking"},
        {"url stop", State::picking, {}, true, "stop from another app while picking"},
        {"url pause", State::picking, {}, true, "pause from another app while picking"},
        {"url recordings", State::idle, {"picker.close", "bar.hide", "inputs.deactivate", "windows.recordings"}},
        {"reopen without windows", State::picking, {}, true},
        {"reopen with windows", State::picking, {}, true},
        {"settings", State::idle, {"picker.close", "bar.hide", "inputs.deactivate", "windows.settings none reopening"}},
        {"recordings", State::idle, {"picker.close", "bar.hide", "inputs.deactivate", "windows.recordings"}},
        {"open a recording", State::idle, {"picker.close", "bar.hide", "inputs.deactivate", "windows.editor 2026-12-01 09.00.00"}},
        {"open the take", State::idle, {"picker.close", "inputs.deactivate", "windows.editor 2026-12-16 10.00.00"}},
    });
}

// Here windows open beside the countdown without ending it. The shortcut, the picker's cancel and
// "url record" call it off, while the bar's stop and discard and "url stop" leave it running. The
// take itself cannot be opened yet, so that request is only logged.
TEST(AppCoordinatorTest, Countdown) {
    runRow(From::countdown, {
        {"new recording", State::countdown, {}, true, "New Recording ignored while countdown"},
        {"start/stop shortcut", State::idle, kCountdownEnds, false, nullptr, true},
        {"pause shortcut", State::countdown, {}, true},
        {"picker confirm", State::countdown, {}, true},
        {"picker cancel", State::idle, kCountdownEnds, false, nullptr, true},
        {"bar stop", State::countdown, {}, true},
        {"bar discard", State::countdown, {}, true},
        {"url record", State::idle, kCountdownEnds, false, "record from another app while countdown", true},
        {"url stop", State::countdown, {}, true, "stop from another app while countdown"},
        {"url pause", State::countdown, {}, true, "pause from another app while countdown"},
        {"url recordings", State::countdown, {"windows.recordings"}, false, "recordings from another app while countdown"},
        {"reopen without windows", State::countdown, {}, true},
        {"reopen with windows", State::countdown, {}, true},
        {"settings", State::countdown, {"windows.settings none"}},
        {"recordings", State::countdown, {"windows.recordings"}},
        {"open a recording", State::countdown, {"windows.editor 2026-12-01 09.00.00"}},
        {"open the take", State::countdown, {}, true, "The recording in progress opens once it’s saved"},
    });
}

// Both pause commands leave the state at `recording` and make no presenter call, so the log line
// and the bar's clock are their evidence. Discarding also passes through `finalising`, but no
// editor follows.
TEST(AppCoordinatorTest, Recording) {
    runRow(From::recording, {
        {"new recording", State::recording, {}, true, "New Recording ignored while recording"},
        {"start/stop shortcut", State::finalising, kTakeStops, false, nullptr, false, true},
        {"pause shortcut", State::recording, {}, true, "Recording paused", false, false, true},
        {"picker confirm", State::recording, {}, true},
        {"picker cancel", State::recording, {}, true},
        {"bar stop", State::finalising, kTakeStops, false, nullptr, false, true},
        {"bar discard", State::finalising, {"bar.hide", "inputs.deactivate"}},
        {"url record", State::finalising, kTakeStops, false, "record from another app while recording", false, true},
        {"url stop", State::finalising, kTakeStops, false, "stop from another app while recording", false, true},
        {"url pause", State::recording, {}, true, "Recording paused", false, false, true},
        {"url recordings", State::recording, {"windows.recordings"}, false, "recordings from another app while recording"},
        {"reopen without windows", State::recording, {}, true},
        {"reopen with windows", State::recording, {}, true},
        {"settings", State::recording, {"windows.settings none"}},
        {"recordings", State::recording, {"windows.recordings"}},
        {"open a recording", State::recording, {"windows.editor 2026-12-01 09.00.00"}},
        {"open the take", State::recording, {}, true, "The recording in progress opens once it’s saved"},
    });
}

// The expected state and log texts say "recording", as the coordinator has no paused state. The
// last flag stays true except for the two pause commands, which resume; stopping or discarding
// does not clear it.
TEST(AppCoordinatorTest, Paused) {
    runRow(From::paused, {
        {"new recording", State::recording, {}, true, "New Recording ignored while recording", false, false, true},
        {"start/stop shortcut", State::finalising, kTakeStops, false, nullptr, false, true, true},
        {"pause shortcut", State::recording, {}, true, "Recording resumed"},
        {"picker confirm", State::recording, {}, true, nullptr, false, false, true},
        {"picker cancel", State::recording, {}, true, nullptr, false, false, true},
        {"bar stop", State::finalising, kTakeStops, false, nullptr, false, true, true},
        {"bar discard", State::finalising, {"bar.hide", "inputs.deactivate"}, false, nullptr, false, false, true},
        {"url record", State::finalising, kTakeStops, false, "record from another app while recording", false, true, true},
        {"url stop", State::finalising, kTakeStops, false, "stop from another app while recording", false, true, true},
        {"url pause", State::recording, {}, true, "Recording resumed"},
        {"url recordings", State::recording, {"windows.recordings"}, false, nullptr, false, false, true},
        {"reopen without windows", State::recording, {}, true, nullptr, false, false, true},
        {"reopen with windows", State::recording, {}, true, nullptr, false, false, true},
        {"settings", State::recording, {"windows.settings none"}, false, nullptr, false, false, true},
        {"recordings", State::recording, {"windows.recordings"}, false, nullptr, false, false, true},
        {"open a recording", State::recording, {"windows.editor 2026-12-01 09.00.00"}, false, nullptr, false, false, true},
        {"open the take", State::recording, {}, true, "The recording in progress opens once it’s saved", false, false, true},
    });
}

// A second stop, a discard or a new take has no effect while the first is being finished, but
// windows and other recordings can still be opened.
TEST(AppCoordinatorTest, Finalising) {
    runRow(From::finalising, {
        {"new recording", State::finalising, {}, true, "New Recording ignored while finalising"},
        {"start/stop shortcut", State::finalising, {}, true},
        {"pause shortcut", State::finalising, {}, true},
        {"picker confirm", State::finalising, {}, true},
        {"picker cancel", State::finalising, {}, true},
        {"bar stop", State::finalising, {}, true},
        {"bar discard", State::finalising, {}, true},
        {"url record", State::finalising, {}, true, "record from another app while finalising"},
        {"url stop", State::finalising, {}, true, "stop from another app while finalising"},
        {"url pause", State::finalising, {}, true, "pause from another app while finalising"},
        {"url recordings", State::finalising, {"windows.recordings"}},
        {"reopen without windows", State::finalising, {}, true},
        {"reopen with windows", State::finalising, {}, true},
        {"settings", State::finalising, {"windows.settings none"}},
        {"recordings", State::finalising, {"windows.recordings"}},
        {"open a recording", State::finalising, {"windows.editor 2026-12-01 09.00.00"}},
        {"open the take", State::finalising, {}, true, "The recording in progress opens once it’s saved"},
    });
}
