// The delegate's share of start-up and shutdown over the coordinator harness: URL commands wait
// for the start-up in arrival order, every quit request takes one path that ends the take (and
// asks about a running export only when someone can answer), the open editors' queued writes
// reach the disk before the exit, and the pause item's validation.

#include "app/AppDelegate.h"
#include "support/CoordinatorHarness.h"
#include "session/EditDecisionList.h"
#include "session/SessionManifest.h"
#include "session/SessionWriter.h"
#include "support/EventLoop.h"

#include <QAction>
#include <QCoro/QCoroTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace norvale;
using norvale::testing::CoordinatorHarness;
using norvale::testing::pumpUntil;
using State = AppCoordinator::State;
using QuitSource = AppDelegate::QuitSource;

namespace {

// A delegate with recorded platform calls: asking about an export counts the question and returns
// the answer set beforehand, and exiting only counts, so the test process lives on to check the
// result. The callbacks hold `this`, so an instance must stay where it was built.
struct Quitting {
    int exits = 0;
    int questions = 0;
    // Read when the question is asked, so a test can still set it after construction.
    bool answersQuit = false;
    // Declared after the counters its callbacks use, so they are initialised before it and outlive
    // it. The drain is the real `SessionWriter::drainAll`, not a stub.
    AppDelegate delegate{AppDelegate::Platform{
        [] {},
        [this] {
            ++questions;
            return answersQuit;
        },
        [this] { ++exits; },
        [](std::chrono::milliseconds limit) { return SessionWriter::drainAll(limit); },
    }};
};

// Gives the first position of the entry, or `log.size()` when it is absent, so "less than size"
// means "present". Check presence before comparing two positions: a missing later entry yields the
// size and would pass as "later".
size_t indexOf(const std::vector<std::string>& log, const std::string& entry) {
    return size_t(std::find(log.begin(), log.end(), entry) - log.begin());
}

}  // namespace

TEST(AppDelegateTest, URLCommandsWaitForTheStartUpInArrivalOrder) {
    CoordinatorHarness h;
    Quitting q;
    q.delegate.openURLs({QUrl("norvale://record")});   // the URL the application was launched with
    // No coordinator has been handed over yet, so the command can only be kept by the delegate
    // itself.
    EXPECT_EQ(q.delegate.pendingCommands(), std::vector<ExternalCommand>{ExternalCommand::record});

    q.delegate.setCoordinator(h.coordinator, *h.barModel);
    // The coordinator exists now, but an earlier command still waits: this one queues behind it.
    q.delegate.openURLs({QUrl("norvale://recordings"), QUrl("other://record")});
    // Three URLs went in and two commands are kept: the one with the `other` scheme is dropped
    // without disturbing the order.
    EXPECT_EQ(q.delegate.pendingCommands(), (std::vector<ExternalCommand>{ExternalCommand::record, ExternalCommand::recordings}));
    EXPECT_EQ(h.state(), State::idle) << "nothing ran before the start-up";

    // Filled inside the announcement callback. Reading the log after the pump instead would also
    // accept commands that ran after the announcement.
    std::optional<std::vector<std::string>> logWhenAnnounced;
    bool announced = false;
    q.delegate.runStartUp([&](std::vector<SessionFolder>) -> QCoro::Task<> {
        logWhenAnnounced = *h.log;
        announced = true;
        co_return;
    });
    ASSERT_TRUE(pumpUntil([&] { return announced; }));
    EXPECT_TRUE(q.delegate.pendingCommands().empty());
    const auto& log = *logWhenAnnounced;
    ASSERT_LT(indexOf(log, "picker.present"), log.size()) << "the queued record ran before the announcement";
    ASSERT_LT(indexOf(log, "windows.recordings"), log.size());
    EXPECT_LT(indexOf(log, "picker.present"), indexOf(log, "windows.recordings")) << "in arrival order";

    // With the queue drained, a command runs at once.
    q.delegate.openURLs({QUrl("norvale://record")});
    EXPECT_TRUE(q.delegate.pendingCommands().empty());
}

// A quit while start-up still runs lets the coordinator go with the rest of the application:
// start-up then ends without it, reloading and announcing nothing.
TEST(AppDelegateTest, AQuitDuringStartUpLetsTheCoordinatorGo) {
    CoordinatorHarness h;
    Quitting q;
    bool cleaning = false;
    bool cleaned = false;
    // Holds start-up at a known point: it reports that it got here, then sleeps in 10 ms steps
    // until the test sets `cleaned`. The sleeps return to the event loop, so the test can go on
    // meanwhile.
    h.beforeRetentionReport = [&]() -> QCoro::Task<> {
        cleaning = true;
        while (!cleaned) co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    };
    q.delegate.setCoordinator(h.coordinator, *h.barModel);
    bool announced = false;
    q.delegate.runStartUp([&](std::vector<SessionFolder>) -> QCoro::Task<> {
        announced = true;
        co_return;
    });
    ASSERT_TRUE(pumpUntil([&] { return cleaning; }));

    // A weak pointer watches the coordinator without keeping it alive. The delegate and the
    // harness each give up their hold below, so if it has still not expired, something else, such
    // as the suspended start-up, owns it.
    const std::weak_ptr<AppCoordinator> weak = h.coordinator;
    q.delegate.releaseCoordinator();
    h.coordinator.reset();
    EXPECT_TRUE(weak.expired()) << "start-up no longer holds the coordinator";
    // Released only after the coordinator is gone, so that start-up resumes without it. Setting
    // this earlier would test an ordinary start-up.
    cleaned = true;
    // The condition never holds, so this is a fixed 300 ms of event processing in which a wrong
    // announcement or reload would show up.
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(announced);
    EXPECT_EQ(h.libraryReloads, 0);
}

// Runs each combination of state, export and quit source through `requestTermination` and checks
// how many questions and exits follow, and what is left of the take and the export.
TEST(AppDelegateTest, EveryQuitRequestEndsTheTakeFirst) {
    struct Case {
        const char* name;
        State state;
        bool activeExport;
        QuitSource source;
        bool answersQuit;
        // How often the export question must be asked. It is 1 only where a user quits with an
        // export running; a signal with an export running must ask nothing, as no one may be there
        // to answer.
        int questions;
        bool exits;
    };
    const Case cases[] = {
        {"idle: at once", State::idle, false, QuitSource::user, false, 0, true},
        {"picking: cancelled first", State::picking, false, QuitSource::user, false, 0, true},
        {"countdown on SIGTERM: cancelled first", State::countdown, false, QuitSource::signal, false, 0, true},
        {"recording on SIGINT: finalised without its editor", State::recording, false, QuitSource::signal, false, 0, true},
        {"recording on the session manager's quit", State::recording, false, QuitSource::sessionManager, false, 0, true},
        {"export, the user cancels", State::idle, true, QuitSource::user, false, 1, false},
        {"export, the user quits", State::idle, true, QuitSource::user, true, 1, true},
        {"export and a take on a signal: nobody is asked", State::recording, true, QuitSource::signal, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness and delegate for each row, since a delegate that has quit once does not
        // exit again.
        CoordinatorHarness h({.microphoneOn = true});
        Quitting q;
        q.answersQuit = c.answersQuit;
        q.delegate.setCoordinator(h.coordinator, *h.barModel);
        if (c.state == State::picking) h.toPicking();
        if (c.state == State::countdown) h.toCountdown();
        // Kept from before the quit, because the manifest is read from disk once the session has
        // ended.
        std::optional<SessionFolder> takeFolder;
        if (c.state == State::recording) {
            h.toRecording();
            h.framesUntil(1001.5);
            ASSERT_TRUE(h.session());
            takeFolder = h.session()->folder();
        }
        // Confirms that the setup reached the row's state; otherwise the checks below could pass
        // for the wrong reason.
        ASSERT_EQ(h.state(), c.state);
        h.windows->activeExport = c.activeExport;
        h.takeCalls();

        q.delegate.requestTermination(c.source);
        // Checked before any events are pumped: the request itself must move the take to
        // finalising, while the exit has to wait for the take to end.
        if (c.state == State::recording) {
            EXPECT_EQ(q.exits, 0) << "not before the take is finalised";
            EXPECT_EQ(h.state(), State::finalising);
            q.delegate.requestTermination(QuitSource::signal);   // a second request changes nothing
        }
        ASSERT_TRUE(h.settle());
        // Ends on either outcome: an exit, or a quit the user refused, after which the delegate is
        // no longer terminating. Waiting for an exit alone would time out on the refused row.
        ASSERT_TRUE(pumpUntil([&] { return q.exits > 0 || !q.delegate.isTerminating(); }));
        // A little more event processing, so that a second exit caused by the repeated request
        // would be counted.
        pumpUntil([] { return false; }, std::chrono::milliseconds(20));
        EXPECT_EQ(q.questions, c.questions);
        EXPECT_EQ(q.exits, c.exits ? 1 : 0);
        EXPECT_EQ(h.state(), c.exits ? State::idle : c.state);
        // When the user cancels, true and not false leaves the export running; when the user
        // quits, true and not true means it was cancelled.
        EXPECT_EQ(h.windows->activeExport, c.activeExport && !c.exits) << "exports cancelled only when quitting";
        EXPECT_TRUE(h.windows->openedEditors.empty()) << "a quit opens no editor";
        // Set for the recording rows only. The status comes from the manifest on disk, which is
        // what remains after the process ends.
        if (takeFolder) {
            const auto manifest = SessionManifest::read(*takeFolder);
            ASSERT_TRUE(manifest);
            EXPECT_EQ(manifest->status, SessionManifest::Status::finalised);
        }
    }
}

// `setCoordinator` is never called here, so each action has to cope with having nothing to act on.
TEST(AppDelegateTest, QuittingWithoutACoordinatorExitsAtOnceAndActionsDoNothing) {
    Quitting q;
    q.delegate.newRecording();
    q.delegate.togglePause();
    q.delegate.showRecordings();
    q.delegate.handleReopen();
    EXPECT_EQ(q.delegate.validate(AppDelegate::MenuAction::newRecording), (AppDelegate::MenuValidation{false, std::nullopt}));
    q.delegate.requestTermination(QuitSource::user);
    // No events are pumped between the request and this check: with no take to end, the exit
    // happens inside the call.
    EXPECT_EQ(q.exits, 1);
    q.delegate.requestTermination(QuitSource::signal);
    EXPECT_EQ(q.exits, 1) << "exits once";
}

TEST(AppDelegateTest, AnIdleQuitWaitsForAnOpenEditorsQueuedWrite) {
    // Declared before the writer, so the folder is removed only after the writer is destroyed.
    QTemporaryDir dir;
    const SessionFolder folder{std::filesystem::path(dir.path().toStdString())};
    // An open editor's writer, still held, with a slow write queued just before the quit.
    SessionWriter writer(folder);
    // Occupies the writer's queue for 300 ms ahead of the save, so the edits are not yet on disk
    // when the quit is requested. Without it the save might finish first and the test would pass
    // even with no drain.
    writer.queue().async([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
    EditDecisionList edits;
    writer.save(edits, [](const std::optional<SessionFileError>&) {});

    bool writtenAtExit = false;
    // Built by hand instead of with `Quitting`, because the exit callback must look at the disk at
    // the moment of exit; a check after the call could not tell a write before the exit from one
    // just after it.
    AppDelegate delegate(AppDelegate::Platform{
        [] {}, [] { return false; }, [&] { writtenAtExit = std::filesystem::exists(folder.editsURL()); },
        [](std::chrono::milliseconds limit) { return SessionWriter::drainAll(limit); }});
    // Nothing pumps events afterwards, so the drain and the exit must both happen within this
    // call.
    delegate.requestTermination(QuitSource::user);
    EXPECT_TRUE(writtenAtExit) << "the last edit is on disk before the process ends";
}

// Puts the application into each state and compares what `validate` returns for the menu items:
// whether the item is enabled, and the title it should take, if any.
TEST(AppDelegateTest, ThePauseItemFollowsTheTake) {
    struct Case {
        const char* name;
        State state;
        // Applies to the recording state only; the pause is made through the delegate once the
        // take runs.
        bool paused;
        AppDelegate::MenuValidation newRecording;
        AppDelegate::MenuValidation togglePause;
    };
    const Case cases[] = {
        {"idle", State::idle, false, {true, std::nullopt}, {false, AppDelegate::kPauseRecordingTitle}},
        {"picking", State::picking, false, {false, std::nullopt}, {false, AppDelegate::kPauseRecordingTitle}},
        {"recording", State::recording, false, {false, std::nullopt}, {true, AppDelegate::kPauseRecordingTitle}},
        {"paused", State::recording, true, {false, std::nullopt}, {true, AppDelegate::kResumeRecordingTitle}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoordinatorHarness h;
        Quitting q;
        q.delegate.setCoordinator(h.coordinator, *h.barModel);
        if (c.state == State::picking) h.toPicking();
        if (c.state == State::recording) {
            h.toRecording();
            h.framesUntil(1000.5);
        }
        // Goes through the delegate rather than the coordinator, so the same row also covers the
        // delegate's toggle. The bar model must then agree with it.
        if (c.paused) q.delegate.togglePause();
        EXPECT_EQ(h.barModel->isPaused(), c.paused);
        EXPECT_EQ(q.delegate.validate(AppDelegate::MenuAction::newRecording), c.newRecording);
        EXPECT_EQ(q.delegate.validate(AppDelegate::MenuAction::togglePause), c.togglePause);
        // An action the delegate has no rule for stays enabled and keeps its title, whatever the
        // take does.
        EXPECT_EQ(q.delegate.validate(AppDelegate::MenuAction::other), (AppDelegate::MenuValidation{true, std::nullopt}));
        // Ends a running take before the harness goes out of scope at the end of the iteration.
        if (c.state == State::recording) {
            q.delegate.requestTermination(QuitSource::user);
            ASSERT_TRUE(h.settle());
            // The quit resumes once the take has ended, on this thread: it holds the coordinator
            // until then.
            ASSERT_TRUE(pumpUntil([&] { return q.exits == 1; }));
        }
    }
}

// Sends commands through the object from `menuCommands()`, as a menu would, and looks for the
// effect in the harness's log or the exit count.
TEST(AppDelegateTest, MenuCommandsReachTheCoordinatorThroughTheDelegate) {
    struct Case {
        const char* name;
        MenuCommand command;
        const char* logged;   // the harness's entry for the effect; none for quit
        bool quits;
    };
    const Case cases[] = {
        {"New Recording opens the picker", MenuCommand::newRecording, "picker.present", false},
        {"Settings… with no pane", MenuCommand::showSettings, "windows.settings none", false},
        {"Recordings", MenuCommand::showRecordings, "windows.recordings", false},
        {"Quit on the one quit path", MenuCommand::quit, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoordinatorHarness h;
        Quitting q;
        q.delegate.setCoordinator(h.coordinator, *h.barModel);
        MenuCommands commands = q.delegate.menuCommands();
        ASSERT_TRUE(commands.responds(c.command));
        QAction item;
        // A default item is enough here, as only the returned enabled state matters.
        EXPECT_TRUE(commands.validate(c.command, item));
        h.takeCalls();
        commands.perform(c.command);
        // The quit row has no log entry, and making a `std::string` from its null pointer would be
        // undefined.
        if (c.logged) {
            const std::vector<std::string> log = *h.log;
            EXPECT_LT(indexOf(log, c.logged), log.size());
        }
        // Checked without pumping: with nothing recording, a quit from the menu exits inside
        // `perform`.
        EXPECT_EQ(q.exits, c.quits ? 1 : 0);
    }
    // The window's own commands are not the application's.
    Quitting q;
    // This delegate has no coordinator; the refusals must come from the kind of command alone.
    MenuCommands commands = q.delegate.menuCommands();
    for (MenuCommand windowCommand : {MenuCommand::close, MenuCommand::about, MenuCommand::undo, MenuCommand::toggleFullScreen})
        EXPECT_FALSE(commands.responds(windowCommand));
}

// Follows one harness through idle, picking, recording and paused, so the steps depend on their
// order: each stop must first be shown to do nothing before the one that ends a take.
TEST(AppDelegateTest, ThePauseItemIsRetitledAndTheStatusItemStopsOnlyARecordingTake) {
    CoordinatorHarness h;
    Quitting q;
    q.delegate.setCoordinator(h.coordinator, *h.barModel);
    MenuCommands commands = q.delegate.menuCommands();
    // As the File menu has it: bound to the pause shortcut, which it shows after a tab.
    QAction pause(QStringLiteral("Pause Recording\tCtrl+Alt+P"));

    // Outside a take: the pause item is off and a stop changes nothing.
    EXPECT_FALSE(commands.validate(MenuCommand::togglePause, pause));
    q.delegate.stopRecording();
    EXPECT_EQ(h.state(), State::idle);
    h.toPicking();
    q.delegate.stopRecording();
    EXPECT_EQ(h.state(), State::picking) << "picking is cancelled, not stopped";
    // Leaves picking by the route that does apply to it, so the next step can start a take from
    // idle.
    h.coordinator->cancel();
    ASSERT_TRUE(h.settle());

    h.toRecording();
    h.framesUntil(1001.5);
    ASSERT_TRUE(h.session());
    // Saved while the session exists; the log entry checked at the end names the editor by this
    // last path component.
    const std::string folder = h.session()->folder().url.filename().string();
    commands.perform(MenuCommand::togglePause);
    ASSERT_TRUE(h.barModel->isPaused());
    EXPECT_TRUE(commands.validate(MenuCommand::togglePause, pause));
    // Only the part before the tab is replaced: "Pause Recording", tab, "Ctrl+Alt+P" becomes the
    // resume title, the same tab and the same shortcut.
    EXPECT_EQ(pause.text(), AppDelegate::kResumeRecordingTitle + "\tCtrl+Alt+P") << "the shortcut stays shown";
    EXPECT_FALSE(commands.validate(MenuCommand::newRecording, pause));

    // A stop from the status item finalises the take and opens its editor.
    h.takeCalls();
    q.delegate.stopRecording();
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.state(), State::idle);
    const std::vector<std::string> log = *h.log;
    // Unlike a quit during a take, which finalises without opening anything, a plain stop must
    // lead to the editor.
    EXPECT_LT(indexOf(log, "windows.editor " + folder), log.size());
}
