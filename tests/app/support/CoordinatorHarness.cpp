#include "CoordinatorHarness.h"

#include "library/ActiveRecordings.h"
#include "recording/RecordingSession.h"
#include "recording/support/SyntheticMedia.h"
#include "recording/support/TakeDirectory.h"
#include "recording/support/TakeFixture.h"

#include <QCoreApplication>

namespace norvale::testing {

namespace {

// Only the last path component goes into the log, so expected lines do not depend on where the
// test directory lies.
std::string folderName(const SessionFolder& folder) { return folder.url.filename().string(); }

// Title "A" with message "B" gives "A | B"; without a message it gives just "A".
std::string alertText(const AppAlert& alert) {
    return alert.title.toStdString() + (alert.message ? " | " + alert.message->toStdString() : std::string());
}

const char* phaseText(RecordingOutline::Phase phase) {
    switch (phase) {
    case RecordingOutline::Phase::countdown: return "countdown";
    case RecordingOutline::Phase::recording: return "recording";
    case RecordingOutline::Phase::paused: return "paused";
    }
    // Reached only by a value outside the enumeration; with no default case, a compiler can still
    // warn when a new phase is not handled.
    return "";
}

// The real session, whose stop finishes the take and then reports a failure.
class FailingStop final : public Recording {
public:
    FailingStop(std::shared_ptr<RecordingSession> session, RecordingError error, std::optional<SessionManifest::Status> status,
                bool holdsFolder)
        : m_session(std::move(session)), m_error(std::move(error)), m_status(status), m_holdsFolder(holdsFolder) {}
    const SessionFolder& folder() const override { return m_session->folder(); }
    platform::EventChannel<RecordingEvent> events() const override { return m_session->events(); }
    QCoro::Task<PrepareResult> prepare() override { return m_session->prepare(); }
    std::optional<platform::MediaTime> start() override { return m_session->start(); }
    std::optional<RecordingClock> pause() override { return m_session->pause(); }
    std::optional<RecordingClock> resume() override { return m_session->resume(); }
    QCoro::Task<StopResult> stop(StopReason reason, bool notify) override {
        const auto session = m_session;
        const RecordingError error = m_error;
        const auto status = m_status;
        // The real stop runs to its end first, so the take's files are as it leaves them before
        // the failure is reported.
        auto stopped = co_await session->stop(reason, notify);
        // The manifest is rewritten only when the real stop returned one and the test asked for
        // another status; otherwise the one on disk stays.
        if (stopped && status) {
            stopped->status = *status;
            EXPECT_TRUE(stopped->write(session->folder()));
        }
        // As a stop that gave up on a part of the take leaves it: held while that part may write.
        if (m_holdsFolder) ActiveRecordings::insert(session->folder());
        // The caller gets the error even when the real stop succeeded, and never sees the
        // manifest.
        co_return platform::unexpected(error);
    }
    QCoro::Task<> discard() override { return m_session->discard(); }
    void setOnRecordedSpace(bool onSpace) override { m_session->setOnRecordedSpace(onSpace); }
    void recordBubble(const BubbleSnapshot& snapshot) override { m_session->recordBubble(snapshot); }
    void updateScreenRect(const platform::Rect& rect) override { m_session->updateScreenRect(rect); }
    void reapplyContentFilter() override { m_session->reapplyContentFilter(); }

private:
    const std::shared_ptr<RecordingSession> m_session;
    const RecordingError m_error;
    const std::optional<SessionManifest::Status> m_status;
    const bool m_holdsFolder;
};

}  // namespace

// A selection already made wins; the hovered window only fills an empty one.
void LoggingPicker::chooseHoveredWindow() {
    m_log->push_back("picker.chooseHoveredWindow");
    if (!m_model.selection() && hovered) m_model.setSelection(hovered);
}

void LoggingControlBar::show(std::optional<uint32_t> displayID) {
    m_log->push_back("bar.show " + (displayID ? std::to_string(*displayID) : std::string("none")));
}

// The call is logged before an earlier countdown is cancelled, so a second run reads
// "countdown.run" and then "countdown.cancel", and the first run answers false. Below one second
// it answers true without waiting, and isRunning never turns true.
QCoro::Task<bool> ScriptedCountdown::run(int64_t s, platform::Rect) {
    m_log->push_back("countdown.run " + std::to_string(s));
    cancel();
    if (s < 1) co_return true;
    seconds = s;
    platform::Continuation<bool> running;
    // The member copy and the local one stand for the same wait: resuming the member from cancel
    // or runOut wakes the co_await below.
    m_running = running;
    const std::optional<bool> completed = co_await running;
    // A wait that ends without an answer counts as cancelled.
    co_return completed.value_or(false);
}

void ScriptedCountdown::cancel() {
    if (!m_running) return;
    m_log->push_back("countdown.cancel");
    // The member is emptied before the resume, so code woken by it finds no countdown waiting and
    // may start a new one without losing it.
    std::exchange(m_running, std::nullopt)->resume(false);
}

// Plays the whole countdown at once, without time passing: from 3 seconds it ticks 2 and 1 and
// then completes with true; from 1 second it completes without a tick.
void ScriptedCountdown::runOut() {
    for (int64_t remaining = seconds - 1; remaining >= 1; --remaining) {
        if (onTick) onTick(remaining);
    }
    // Checked after the ticks because a tick handler may have cancelled the countdown.
    if (m_running) std::exchange(m_running, std::nullopt)->resume(true);
}

void LoggingBubble::setStyle(const BubbleStyle& style) {
    current = style;
    m_log->push_back("bubble.style");
}

void LoggingBubble::follow(std::optional<uint32_t> windowID) {
    m_log->push_back("bubble.follow " + (windowID ? std::to_string(*windowID) : std::string("none")));
}

// The rectangle is left out of the log, so a test that cares about the position cannot check it
// there.
void LoggingOutline::show(const platform::Rect&, RecordingOutline::Shape shape, RecordingOutline::Phase phase) {
    m_log->push_back(std::string("outline.show ") + (shape == RecordingOutline::Shape::region ? "region " : "window ") +
                     phaseText(phase));
}

void LoggingOutline::setPhase(RecordingOutline::Phase phase) { m_log->push_back(std::string("outline.phase ") + phaseText(phase)); }

QCoro::Task<void> LoggingWindows::cancelExports() {
    m_log->push_back("windows.cancelExports");
    activeExport = false;
    co_return;
}

// For a folder "X" and an alert titled "A" the line is "windows.editor X with A"; the folder and
// alert are also kept whole in openedEditors.
void LoggingWindows::openEditor(const SessionFolder& folder, std::optional<AppAlert> alert) {
    m_log->push_back("windows.editor " + folderName(folder) + (alert ? " with " + alertText(*alert) : std::string()));
    openedEditors.emplace_back(folder, alert);
}

// The handler is kept so that a test can open a folder as if it had been picked in the window.
void LoggingWindows::showRecordings(std::function<void(const SessionFolder&)> onOpen) {
    m_log->push_back("windows.recordings");
    recordingsOpen = std::move(onOpen);
}

// The line ends in " reopening" when a close handler is given; a test calls settingsClose to play
// the closing. Panes other than audio and camera share the word "other".
void LoggingWindows::showSettings(std::optional<SettingsPane> pane, std::function<void()> onClose) {
    const char* paneText = !pane ? "none" : *pane == SettingsPane::audio ? "audio" : *pane == SettingsPane::camera ? "camera" : "other";
    m_log->push_back(std::string("windows.settings ") + paneText + (onClose ? " reopening" : ""));
    settingsClose = std::move(onClose);
}

void LoggingWindows::showOnboarding(std::function<void()> onFinish) {
    m_log->push_back(onFinish ? "windows.onboarding then" : "windows.onboarding");
    onboardingFinish = std::move(onFinish);
}

void LoggingWindows::present(const AppAlert& alert) {
    m_log->push_back("windows.alert " + alertText(alert));
    alerts.push_back(alert);
}

void LoggingInputs::activate() {
    active = true;
    m_log->push_back("inputs.activate");
}

// The microphone and camera states stay as they were; only the active and locked flags are
// cleared.
void LoggingInputs::deactivate() {
    active = false;
    cameraLocked = false;
    m_log->push_back("inputs.deactivate");
}

// Only logs: the microphone's state does not follow the choice.
void LoggingInputs::selectMicrophone(const std::optional<QString>& id) {
    m_log->push_back("inputs.microphone " + (id ? id->toStdString() : std::string("none")));
}

void LoggingInputs::startCamera() {
    m_log->push_back("inputs.startCamera");
    // Set before the callback, so a listener that reads the state from it sees the camera on
    // already.
    cameraStateValue = State::on;
    if (onCameraChange) onCameraChange();
}

void LoggingInputs::stopCamera() {
    m_log->push_back("inputs.stopCamera");
    cameraStateValue = State::off;
    if (onCameraChange) onCameraChange();
}

CoordinatorHarness::CoordinatorHarness(Options options) {
    dir = takeDirectory();
    recordingsFolder = std::filesystem::path(dir->path().toStdString()) / "Norvale";
    std::filesystem::create_directories(recordingsFolder);
    // Time starts at 1000 s rather than zero, so the times given to framesUntil must lie beyond
    // that to have an effect.
    scheduler.manualClock().setNs(platform::secondsToNs(1000));
    defaults = std::make_unique<platform::UserDefaults>(std::filesystem::path(dir->path().toStdString()) / "settings.json");
    settings = std::make_unique<AppSettings>(*defaults);
    // Settings are filled in before the coordinator is made, so it finds them in place from its
    // first call.
    settings->setCountdownSeconds(options.countdownSeconds);
    settings->setHasCompletedOnboarding(true);
    screenAccess = options.screenGranted;
    hasFolder = options.hasFolder;

    PermissionsSystem system;
    // The permission answers read harness members on every call, so a test can change them midway.
    // A request for screen access returns the same flag and grants nothing by itself.
    system.hasScreenCaptureAccess = [this] { return screenAccess; };
    system.requestScreenCaptureAccess = [this] { return screenAccess; };
    system.captureAuthorization = [this](PermissionsSystem::MediaType type) {
        // Only video follows cameraAccess; other media types are reported as authorized.
        return type == PermissionsSystem::MediaType::video ? cameraAccess : PermissionsSystem::AuthorizationStatus::authorized;
    };
    system.requestCaptureAccess = [](PermissionsSystem::MediaType) -> QCoro::Task<bool> { co_return false; };
    system.open = [](const QUrl&) {};
    system.relaunch = []() -> QCoro::Task<platform::Expected<void, QString>> { co_return platform::Expected<void, QString>(); };
    permissions = std::make_unique<Permissions>(system, *defaults);

    pickerModel = std::make_unique<PickerModel>(PickerModel::Mode::display);
    barModel = std::make_unique<ControlBarModel>();
    picker = std::make_shared<LoggingPicker>(log, *pickerModel);
    bar = std::make_shared<LoggingControlBar>(log);
    countdown = std::make_shared<ScriptedCountdown>(log);
    bubble = std::make_shared<LoggingBubble>(log);
    outline = std::make_shared<LoggingOutline>(log);
    windows = std::make_shared<LoggingWindows>(log);
    inputs = std::make_shared<LoggingInputs>(log);
    inputs->microphoneDevice = std::make_shared<FakeMicrophone>();
    inputs->cameraDevice = std::make_shared<FakeCamera>();
    inputs->cameraDevice->dimensions = RecordingCamera::Dimensions{320, 240};
    inputs->microphoneStateValue = options.microphoneOn ? LiveInputsProviding::State::on : LiveInputsProviding::State::off;
    inputs->cameraStateValue = options.cameraOn ? LiveInputsProviding::State::on : LiveInputsProviding::State::off;
    // The microphone is stamped from the same manual clock that times the screen frames, so sound
    // and picture share one timeline.
    platform::ManualClock* clock = &scheduler.manualClock();
    inputs->microphoneDevice->now = [clock] { return platform::MediaTime::fromNanoseconds(clock->nowNs()); };

    AppEnvironment env;
    env.picker = picker;
    env.controlBar = bar;
    env.countdown = countdown;
    env.bubble = bubble;
    env.outline = outline;
    env.windows = windows;
    env.inputs = inputs;
    env.makeSpaceTracker = [this](uint32_t) {
        auto tracker = std::make_unique<FakeSpaceTracker>();
        // The caller owns the tracker. This raw pointer is good only while that owner keeps it,
        // and the next call replaces it.
        spaceTracker = tracker.get();
        return tracker;
    };
    env.activeWindow = activeWindow;
    env.beginActivity = [](const QString&) { return std::make_shared<int>(0); };

    RecorderServices& services = env.services;
    services.hasRecordingsFolder = [this] { return hasFolder; };
    // The source asked for is ignored: window and region selections also resolve to a 320 by 240
    // display, unless resolveError is set.
    services.resolve = [this](CaptureSource, int64_t) -> QCoro::Task<platform::Expected<ResolvedCaptureSource, SourceError>> {
        if (resolveError) co_return platform::unexpected(*resolveError);
        co_return displaySource(320, 240);
    };
    services.createSessionFolder =
        [this](std::chrono::system_clock::time_point) -> platform::Expected<SessionFolder, RecorderServices::SessionFolderError> {
        if (folderError) return platform::unexpected(*folderError);
        // The name is fixed, so a second take in the same harness gets the same folder;
        // create_directories accepts one that exists.
        SessionFolder folder{recordingsFolder / "2026-12-16 10.00.00"};
        std::filesystem::create_directories(folder.url);
        return folder;
    };
    services.makeRecording = [this](RecordingRequest request) -> std::shared_ptr<Recording> {
        RecordingSession::Environment sessionEnv = fakeSessionEnvironment(
            scheduler, script, calls, &screen, diskSpace, [this](std::function<void(std::shared_ptr<void>)> handler) {
                // The watchdog observes from the take's control queue; the test reads the
                // handler on this thread while the harness lives.
                QMetaObject::invokeMethod(barModel.get(), [this, handler = std::move(handler)] {
                    // A test calls this without arguments to play the sleep notice; the null fills
                    // the handler's parameter.
                    sleepHandler = [handler] { handler(nullptr); };
                });
                return std::shared_ptr<void>();
            });
        auto session = RecordingSession::make(std::move(request), std::move(sessionEnv));
        // Held weakly, so the harness does not prolong the session's life and the destructor can
        // wait for it to end. It refers to the real session even when FailingStop wraps it.
        lastSession = session;
        // Read when the recording is made, so a test must set stopError and its companions before
        // the take begins.
        if (stopError) return std::make_shared<FailingStop>(session, *stopError, statusAfterFailedStop, holdsFolderAfterFailedStop);
        return session;
    };
    services.recover = [this](SessionFolder folder, SessionManifest manifest) -> QCoro::Task<RecorderServices::RecoverResult> {
        log->push_back("services.recover " + folderName(folder));
        // Without a scripted answer, recovery succeeds but brings back no manifest.
        co_return recoverAnswer ? recoverAnswer(folder, manifest) : RecorderServices::RecoverResult(std::optional<SessionManifest>());
    };
    services.recoverInterruptedSessions = [this]() -> QCoro::Task<std::vector<SessionFolder>> {
        log->push_back("services.recoverInterrupted");
        co_return interrupted;
    };
    services.removeExpiredSessions = [this](int64_t, std::vector<SessionFolder> keeping) -> QCoro::Task<SessionRetention::Report> {
        log->push_back("services.removeExpired");
        // Recorded before the optional wait, so a test can check which folders are kept while the
        // report is still held back.
        retentionKeeps.push_back(keeping);
        if (beforeRetentionReport) co_await beforeRetentionReport();
        co_return SessionRetention::Report{};
    };
    env.library.reload = [this]() -> QCoro::Task<> {
        log->push_back("library.reload");
        ++libraryReloads;
        co_return;
    };
    env.library.reloadFolder = [this](SessionFolder folder) -> QCoro::Task<> {
        // Not logged, so the order of folder reloads among the other calls cannot be seen.
        folderReloads.push_back(folder);
        co_return;
    };

    coordinator = AppCoordinator::make(*settings, *permissions, *pickerModel, *barModel, std::move(env));
    coordinator->start();
}

CoordinatorHarness::~CoordinatorHarness() {
    // Ends whatever take is still running, so that no session outlives its folder.
    if (coordinator) {
        awaitVoid(coordinator->prepareToTerminate());
        settle();
        // A countdown still waiting would hold its take, and the take the coordinator.
        if (countdown && countdown->isRunning()) {
            countdown->cancel();
            settle();
        }
    }
    // This strong reference is confined to the if; held any longer, it would keep the wait at the
    // end from seeing the session expire.
    if (const auto session = lastSession.lock()) {
        if (session->phase() != RecordingSession::Phase::finished && session->phase() != RecordingSession::Phase::discarded) {
            awaitVoid(session->discard());
        }
    }
    coordinator.reset();
    // Work still queued may hold the last reference to the session, so the event loop runs until
    // that is released.
    pumpUntil([this] { return lastSession.expired(); });
}

// Swapping empties the log, so each call returns only what happened since the one before.
std::vector<std::string> CoordinatorHarness::takeCalls() {
    std::vector<std::string> calls;
    calls.swap(*log);
    return calls;
}

CaptureSelection CoordinatorHarness::displaySelection() {
    return CaptureSelection{CaptureSource::display(7), 7, platform::Rect{0, 0, 1280, 720}, "Display", std::nullopt};
}

CaptureSelection CoordinatorHarness::windowSelection(uint32_t windowID) {
    return CaptureSelection{CaptureSource::window(windowID), 7, platform::Rect{100, 100, 640, 360}, "Window", std::nullopt};
}

// The two rectangles measure height from opposite edges of the 720-high display: 720 - 10 - 240 =
// 470.
CaptureSelection CoordinatorHarness::regionSelection() {
    return CaptureSelection{CaptureSource::region(7, platform::Rect{10, 10, 320, 240}), 7, platform::Rect{10, 470, 320, 240},
                            "Region", std::nullopt};
}

void CoordinatorHarness::toPicking() {
    coordinator->newRecording();
    EXPECT_EQ(state(), AppCoordinator::State::picking);
}

void CoordinatorHarness::toCountdown(CaptureSelection selection) {
    toPicking();
    pickerModel->setSelection(selection);
    pickerModel->confirm();
    // Checked without running the event loop, so confirming must change the state before it
    // returns.
    EXPECT_EQ(state(), AppCoordinator::State::countdown);
}

// Needs a countdown of at least one second, since a shorter one never waits and isRunning stays
// false.
void CoordinatorHarness::toRecording(CaptureSelection selection) {
    toCountdown(selection);
    // The coordinator enters its countdown state before the countdown itself waits, and runOut has
    // nothing to complete until it does.
    pumpUntil([this] { return countdown->isRunning(); });
    countdown->runOut();
    // Waits for the countdown state to end rather than for recording to begin, so a failed start
    // is reported at once by the check below.
    pumpUntil([this] { return state() != AppCoordinator::State::countdown; });
    EXPECT_EQ(state(), AppCoordinator::State::recording);
}

// Null when no session is alive. The pointer keeps nothing alive, so it must not be used after the
// take is released.
RecordingSession* CoordinatorHarness::session() const { return lastSession.lock().get(); }

// Moves in steps of a tenth of a second and may pass the end: from 1000 s, an end of 1000.25 s
// gives frames at 1000.1, 1000.2 and 1000.3. Without a session or a screen it does nothing.
void CoordinatorHarness::framesUntil(double seconds) {
    auto current = lastSession.lock();
    if (!current || !screen) return;
    double now = platform::nsToSeconds(scheduler.clock().nowNs());
    while (now < seconds) {
        now += 0.1;
        // The clock moves before the frame is delivered, so the frame is never stamped later than
        // the present.
        scheduler.manualClock().setNs(platform::secondsToNs(now));
        const int64_t ns = platform::secondsToNs(now);
        screen->deliverFrame(frameAt(ns, static_cast<int>(now * 10) % 256));
        if (current->options().recordsMicrophone) {
            // A tenth of a second of sound at 48000 frames per second, matching the step of the
            // loop.
            constexpr int64_t kFrames = 4800;
            inputs->microphoneDevice->deliver(toneAt(ns, kFrames, 1, m_microphoneFrames));
            // The count carries on across calls, so a later call continues from where the sound
            // stopped.
            m_microphoneFrames += kFrames;
        }
        // The microphone is waited for before the queues are drained, so what it passes on in this
        // step is handled before the clock moves again.
        inputs->microphoneDevice->waitIdle();
        for (const auto& queue : {current->queues().screen, current->queues().audio, current->queues().camera}) queue->drain();
    }
}

bool CoordinatorHarness::settle() {
    return pumpUntil([this] {
        // Asked for afresh on each poll, because finished work may have been replaced by new work.
        // Having none counts as settled.
        const auto work = coordinator->pendingWork();
        return !work || work->peek().has_value();
    });
}

}  // namespace norvale::testing
