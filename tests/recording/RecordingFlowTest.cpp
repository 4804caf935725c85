// The take flow over scripted live inputs and services, with real sessions and movie writers.

#include "recording/support/RecordingFakes.h"
#include "recording/support/SyntheticMedia.h"

#include "library/ActiveRecordings.h"
#include "platform/core/ManualScheduler.h"
#include "platform/core/UserDefaults.h"
#include "recording/RecordingFlow.h"
#include "recording/RecordingSession.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace norvale;
using namespace norvale::testing;
using PreparationError = RecordingFlow::PreparationError;

namespace {

// The parameters are taken by value so that the coroutine's frame owns them. The caller's copies
// may be gone or changed by the time the gate opens.
QCoro::Task<platform::Expected<ResolvedCaptureSource, SourceError>> resolveScripted(std::shared_ptr<Gate> gate,
                                                                                     std::optional<SourceError> error,
                                                                                     std::shared_ptr<int> calls) {
    // Counted before the wait, so a count of 1 tells a test that the flow has reached the
    // resolving step, even while the gate holds it there.
    ++*calls;
    if (gate) {
        const auto opened = gate->continuation();
        co_await opened;
    }
    // The error was copied at the call; changing the harness's resolveError while the gate is
    // closed has no effect on this call.
    if (error) co_return platform::unexpected(*error);
    co_return displaySource(320, 240);
}

// One flow with everything it talks to, scripted.
struct Harness {
    // Declared first and so destroyed last: the folder on disk outlives the flow and the other
    // members that use paths in it.
    QTemporaryDir dir;
    std::filesystem::path root = dir.path().toStdString();
    // Must stay above settings, which is built from it.
    platform::UserDefaults defaults;
    AppSettings settings{defaults};
    std::shared_ptr<FakeLiveInputs> live = std::make_shared<FakeLiveInputs>();
    std::shared_ptr<FakeBubble> bubble = std::make_shared<FakeBubble>();
    // Null means resolving does not wait. The service reads this at the time of the call, so a
    // test may set it after construction but before begin().
    std::shared_ptr<Gate> holdResolve;
    std::optional<SourceError> resolveError;
    std::shared_ptr<int> resolveCalls = std::make_shared<int>(0);
    bool failFolderCreation = false;
    int foldersCreated = 0;
    std::optional<RecordingRequest> request;
    std::shared_ptr<FakeScreenCapture::Script> script = std::make_shared<FakeScreenCapture::Script>();
    std::shared_ptr<FakeScreenCapture::Calls> calls = std::make_shared<FakeScreenCapture::Calls>();
    // Borrowed: the capture belongs to whoever called makeScreenCapture. It is null until a
    // capture has been made, so frames can be delivered only after that.
    FakeScreenCapture* screen = nullptr;
    platform::ManualScheduler scheduler;
    // Weak, so that the harness does not keep a session alive that the flow has let go.
    std::weak_ptr<RecordingSession> session;
    std::vector<std::string> events;
    std::vector<PreparationError> failures;
    // Number of activity tokens now held. It is shared because a token's deleter uses it, whenever
    // the last owner drops that token.
    std::shared_ptr<int> activities = std::make_shared<int>(0);
    // Borrowed like screen, and null until the flow asks for a tracker.
    FakeSpaceTracker* tracker = nullptr;
    std::shared_ptr<RecordingFlow> flow;

    explicit Harness(CaptureSource source = CaptureSource::display(1)) {
        settings.setCaptureFrameRate(30);
        // Takes begin at 1000 s, so frameAt(1000.1) is a frame 0.1 s into a take started at once.
        scheduler.manualClock().setNs(platform::secondsToNs(1000));
        RecorderServices services;
        services.resolve = [this](CaptureSource, int64_t) { return resolveScripted(holdResolve, resolveError, resolveCalls); };
        services.createSessionFolder = [this](std::chrono::system_clock::time_point)
            -> platform::Expected<SessionFolder, RecorderServices::SessionFolderError> {
            // Fails before the counter moves and before anything is created, so this case leaves
            // foldersCreated at 0 and root empty.
            if (failFolderCreation) return platform::unexpected(platform::FileError{ENOSPC, "mkdir", "take"});
            ++foldersCreated;
            SessionFolder folder{root / ("take-" + std::to_string(foldersCreated))};
            std::filesystem::create_directories(folder.url);
            return folder;
        };
        services.makeRecording = [this](RecordingRequest r) -> std::shared_ptr<Recording> {
            // Copied before r is moved into the session below, so tests can inspect which devices
            // and names were asked for.
            request = r;
            RecordingSession::Environment env;
            const auto s = script;
            const auto c = calls;
            // Points at the harness's member, so the factory can publish the capture it makes
            // through the pointer.
            FakeScreenCapture** made = &screen;
            env.makeScreenCapture = [s, c, made](const ResolvedCaptureSource&, const RecordingOptions&, const CaptureQueues& q) {
                auto capture = std::make_unique<FakeScreenCapture>(q, s, c);
                *made = capture.get();
                return capture;
            };
            // The session and the watchdog's scheduler share one manual clock, so time passes for
            // both only when a test moves it.
            env.hostClock = &scheduler.manualClock();
            CaptureWatchdog::Environment watchdog;
            // Fixed answers keep the machine that runs the test out of the result: a pointer idle
            // for 1e9 s, a visible window, 10^12 bytes free. The real disk or pointer could
            // otherwise add warnings to events, which one test compares exactly.
            watchdog.secondsSincePointerMoved = [] { return 1e9; };
            watchdog.pointerLocation = [] { return std::optional<platform::Point>(); };
            watchdog.isWindowOnScreen = [](uint32_t) { return true; };
            watchdog.availableDiskSpace = [](const std::filesystem::path&) { return std::optional<int64_t>(1'000'000'000'000); };
            watchdog.mainDisplayHeight = [] { return 1080.0; };
            // The callback is dropped and the token is empty, so no sleep notice arrives.
            watchdog.observeSleep = [](std::function<void(std::shared_ptr<void>)>) { return std::shared_ptr<void>(); };
            env.watchdog = watchdog;
            env.watchdogScheduler = &scheduler;
            env.firstFrameWaitNs = 0;
            auto made2 = RecordingSession::make(std::move(r), std::move(env));
            session = made2;
            return made2;
        };
        // The rectangle has the same 320 by 240 size as the source that resolveScripted returns.
        CaptureSelection selection{source, 1, platform::Rect(0, 0, 320, 240), "Test Display", std::nullopt};
        const auto count = activities;
        flow = RecordingFlow::make(
            selection, std::nullopt, services,
            [this](uint32_t) {
                auto t = std::make_unique<FakeSpaceTracker>();
                // Taken before ownership passes to the flow, so a test can call the tracker's
                // handler itself.
                tracker = t.get();
                return t;
            },
            [this](const RecordingEvent& e) { events.push_back(describe(e)); },
            [count](const QString&) {
                // The token holds a null pointer, yet a shared_ptr built with a deleter still runs
                // it when the last owner goes. The count therefore rises when an activity begins
                // and falls when its token is released.
                ++*count;
                return std::shared_ptr<void>(nullptr, [count](void*) { --*count; });
            });
        // The microphone reads the same manual clock, so its times can be compared with those of
        // the frames.
        live->microphoneDevice->now = [this] { return platform::MediaTime::fromNanoseconds(scheduler.manualClock().nowNs()); };
    }

    ~Harness() {
        // The callbacks given to the flow capture this, so a flow still under way is cancelled and
        // pumped until its clean-up ends, while the members still exist.
        if (flow && !flow->isCancelled()) {
            flow->cancel();
            pumpUntil([this] { return flow->isCleanedUp(); });
        }
        // The event listener ends once the finished stream reaches it on the GUI thread.
        if (flow) pumpUntil([this] { return !flow->isListening(); });
    }

    void begin() {
        // Failures are appended, not overwritten, so a test can tell one report from two.
        flow->beginPreparation(live, settings, bubble, [this](const PreparationError& e) { failures.push_back(e); });
    }

    void frameAt(double seconds) {
        // The clock moves first, so that the host time and the frame's own timestamp agree on
        // delivery. The screen queue is then drained before returning, if the session still
        // exists. Call this only once a capture has been made.
        scheduler.manualClock().setNs(platform::secondsToNs(seconds));
        screen->deliverFrame(norvale::testing::frameAt(platform::secondsToNs(seconds)));
        if (const auto s = session.lock()) s->queues().screen->drain();
    }

    bool rootIsEmpty() const { return std::filesystem::is_empty(root); }
};

}  // namespace

TEST(RecordingFlowTest, CancelAtEveryWaitLeavesNoFolderAndReportsNoFailure) {
    enum class Stage { liveInputs, resolving, sessionPreparing, countdown, recording };
    struct Case {
        const char* name;
        Stage stage;
    };
    const Case cases[] = {
        {"waiting for the live inputs", Stage::liveInputs},
        {"resolving the source", Stage::resolving},
        {"session opening its writers and stream", Stage::sessionPreparing},
        {"during the countdown", Stage::countdown},
        {"while recording", Stage::recording},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.live->microphoneStateValue = LiveInputsProviding::State::on;
        // Gates are put in place before begin(), so the flow cannot run past the stage under test.
        if (c.stage == Stage::liveInputs) h.live->holdPendingWork = std::make_shared<Gate>();
        if (c.stage == Stage::resolving) h.holdResolve = std::make_shared<Gate>();
        if (c.stage == Stage::sessionPreparing) h.script->holdStart = std::make_shared<Gate>();
        h.begin();
        // Waits until the flow has reached its stage. The live inputs need no wait, as the closed
        // gate already keeps the flow from going further. Countdown and recording have no gate and
        // start from a finished preparation.
        switch (c.stage) {
        case Stage::liveInputs: break;
        case Stage::resolving: ASSERT_TRUE(pumpUntil([&] { return *h.resolveCalls == 1; })); break;
        case Stage::sessionPreparing: ASSERT_TRUE(pumpUntil([&] { return h.calls->start.load() == 1; })); break;
        case Stage::countdown: ASSERT_TRUE(await(h.flow->awaitPreparation())); break;
        case Stage::recording:
            ASSERT_TRUE(await(h.flow->awaitPreparation()));
            ASSERT_TRUE(h.flow->start());
            EXPECT_EQ(*h.activities, 1);
            h.frameAt(1000.1);
            break;
        }
        // Cancelled while the gate is still closed, so whatever resumes later finds the flow
        // already cancelled.
        h.flow->cancel();
        h.flow->cancel();   // a second cancel changes nothing
        // Checked before any pumping: cancel() itself must release the activity, not some later
        // event.
        EXPECT_EQ(*h.activities, 0);
        // The held coroutines have to be let go after the cancel, or they would stay suspended.
        if (h.live->holdPendingWork) h.live->holdPendingWork->open();
        if (h.holdResolve) h.holdResolve->open();
        if (h.script->holdStart) h.script->holdStart->open();

        // Cancellation has its own error alternative and is not a failure. In the countdown and
        // recording stages this wait succeeded earlier, and after the cancel it reports
        // TaskCancelled.
        const auto prepared = await(h.flow->awaitPreparation());
        ASSERT_FALSE(prepared);
        EXPECT_TRUE(std::holds_alternative<TaskCancelled>(prepared.error()));
        ASSERT_TRUE(pumpUntil([&] { return h.flow->isCleanedUp(); }));
        EXPECT_TRUE(h.failures.empty());
        EXPECT_FALSE(h.flow->failure());
        // In the three later stages a take folder had been created, so this shows that cancelling
        // removed it.
        EXPECT_TRUE(h.rootIsEmpty());
        EXPECT_FALSE(h.flow->start());
        EXPECT_FALSE(h.live->microphoneDevice->hasSink());
        // The folder is created only after the source is resolved, so the first two stages have
        // neither folder nor session. Later ones keep the session reachable, but its folder must
        // no longer be listed as active.
        if (c.stage == Stage::liveInputs || c.stage == Stage::resolving) {
            EXPECT_EQ(h.foldersCreated, 0);
            EXPECT_FALSE(h.flow->session());
        } else {
            EXPECT_FALSE(ActiveRecordings::contains(h.flow->session()->folder()));
        }
    }
}

TEST(RecordingFlowTest, PreparationFailureIsReportedOnceAndUnchanged) {
    struct Case {
        const char* name;
        std::function<void(Harness&)> arrange;
        PreparationError expected;
        int foldersCreated;
    };
    // The cases fail at successive steps: resolving, creating the folder, starting the capture.
    // Only the last gets as far as a folder, hence the count of 1, and it must still be removed.
    // There the capture's userDeclined becomes screenRecordingNotAllowed; the other two errors
    // arrive as they were raised.
    const std::vector<Case> cases = {
        {"source cannot be resolved", [](Harness& h) { h.resolveError = SourceError::of(SourceError::Code::windowUnavailable); },
         SourceError::of(SourceError::Code::windowUnavailable), 0},
        {"folder cannot be created", [](Harness& h) { h.failFolderCreation = true; },
         platform::FileError{ENOSPC, "mkdir", "take"}, 0},
        {"screen recording refused",
         [](Harness& h) {
             h.script->startResult =
                 platform::unexpected(ScreenCapturing::Error{ScreenCapturing::Error::Code::userDeclined, "refused"});
         },
         RecordingError::screenRecordingNotAllowed(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        c.arrange(h);
        h.begin();
        const auto prepared = await(h.flow->awaitPreparation());
        ASSERT_FALSE(prepared);
        // One error is seen through three routes: the awaited result, the callback, which ran
        // once, and failure().
        EXPECT_EQ(prepared.error(), c.expected);
        ASSERT_EQ(h.failures.size(), 1u);
        EXPECT_EQ(h.failures[0], c.expected);
        EXPECT_EQ(h.flow->failure(), c.expected);
        EXPECT_EQ(h.foldersCreated, c.foldersCreated);
        EXPECT_TRUE(h.rootIsEmpty());
        EXPECT_FALSE(h.flow->start());
        EXPECT_EQ(*h.activities, 0);
        const auto stopped = await(h.flow->stop());
        ASSERT_FALSE(stopped);
        // Stopping reports notStarted, not the error that ended the preparation.
        EXPECT_EQ(stopped.error(), RecordingError::notStarted());
    }
}

TEST(RecordingFlowTest, RecordsExactlyWhatIsLive) {
    struct Case {
        const char* name;
        LiveInputsProviding::State microphone;
        LiveInputsProviding::State camera;
        bool recordsMicrophone;
        bool recordsCamera;
    };
    // Only State::on counts as live. A microphone still starting or a camera that failed is left
    // out, and the take is prepared without it.
    const Case cases[] = {
        {"microphone on, camera off", LiveInputsProviding::State::on, LiveInputsProviding::State::off, true, false},
        {"microphone still starting", LiveInputsProviding::State::starting, LiveInputsProviding::State::failed, false, false},
        {"camera on only", LiveInputsProviding::State::off, LiveInputsProviding::State::on, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.settings.setSystemAudioEnabled(true);   // the setting alone records no microphone
        h.live->microphoneStateValue = c.microphone;
        h.live->cameraStateValue = c.camera;
        h.bubble->current.visible = false;
        h.begin();
        ASSERT_TRUE(await(h.flow->awaitPreparation()));
        ASSERT_TRUE(h.flow->options());
        EXPECT_EQ(h.flow->options()->recordsMicrophone, c.recordsMicrophone);
        EXPECT_EQ(h.flow->options()->recordsCamera, c.recordsCamera);
        EXPECT_EQ(h.flow->options()->frameRate, 30);
        EXPECT_TRUE(h.flow->options()->systemAudio);
        // The options carry a visible bubble although the bubble was hidden above, in the cases
        // with and without a camera alike.
        EXPECT_TRUE(h.flow->options()->bubbleStyle.visible);
        EXPECT_EQ(h.bubble->contentRect(), platform::Rect(0, 0, 320, 240));
        ASSERT_TRUE(h.request);
        // Device and name go together: the request has both or neither.
        EXPECT_EQ(h.request->microphone != nullptr, c.recordsMicrophone);
        EXPECT_EQ(h.request->microphoneName.has_value(), c.recordsMicrophone);
        EXPECT_EQ(h.request->camera != nullptr, c.recordsCamera);
        EXPECT_EQ(h.request->cameraName.has_value(), c.recordsCamera);
    }
}

TEST(RecordingFlowTest, SpaceTakeReportsEachChangeAndStopsWithAManifest) {
    Harness h(CaptureSource::space(1));
    h.begin();
    ASSERT_TRUE(await(h.flow->awaitPreparation()));
    const auto anchor = h.flow->start();
    ASSERT_TRUE(anchor);
    EXPECT_EQ(*h.activities, 1);
    // Starting the take reapplies to the capture exactly once.
    EXPECT_EQ(h.calls->reapply.load(), 1);
    ASSERT_TRUE(h.tracker);
    // Frames at 1000.0 to 1000.4 s leave the clock at 1000.4, so the four Space changes below fall
    // at 1000.5 to 1000.8 s, before the last frame at 1001 s.
    for (int i = 0; i < 5; ++i) h.frameAt(1000 + 0.1 * i);
    // Starts with false and alternates, so each call is a real change: false raises the warning
    // and true resolves it, giving two pairs.
    for (const bool active : {false, true, false, true}) {
        h.scheduler.manualClock().advanceNs(100'000'000);
        h.tracker->handler(active);
    }
    h.frameAt(1001);
    const auto stopped = await(h.flow->stop());
    ASSERT_TRUE(stopped) << description(stopped.error()).toStdString();
    EXPECT_EQ(stopped->stopReason, "user");
    EXPECT_FALSE(h.flow->isWatchingSpace());
    EXPECT_EQ(*h.activities, 0);
    // Events are delivered through the event loop and may come after stop() has finished, so they
    // are pumped for first. The exact comparison below also catches extra or misordered ones.
    pumpUntil([&] { return h.events.size() >= 4; });
    const std::vector<std::string> leftSpace = {"warning You’ve left this Space. This part will be cut.",
                                                "resolved You’ve left this Space. This part will be cut."};
    EXPECT_EQ(h.events, (std::vector<std::string>{leftSpace[0], leftSpace[1], leftSpace[0], leftSpace[1]}));
    // Each change also reached the session's Space log.
    std::ifstream spaces(h.flow->session()->folder().spacesURL());
    int lines = 0;
    // Counts non-empty lines only: one per change, so four.
    for (std::string line; std::getline(spaces, line);) lines += line.empty() ? 0 : 1;
    EXPECT_EQ(lines, 4);
}

