/*
 * Drives a take through coroutines that share the flow's state. beginPreparation launches the work
 * that creates m_session and publishes its result in m_preparation, on which both awaitPreparation
 * and cleanUp wait. start then takes the screen-awake activity and, for a Space, a tracker; stop
 * and cancel release both. cancel marks the flow at once but discards the session in a separate
 * coroutine, whose end is published in m_cleanup.
 */
#include "recording/RecordingFlow.h"

#include "platform/system/ActivityInhibitor.h"
#include "platform/core/SerialQueue.h"

#include <chrono>

namespace norvale {

// The flow must be owned by a shared pointer before any other call, since its methods use
// shared_from_this and weak_from_this. The constructor is private, so std::make_shared can't reach
// it and new is used here.
std::shared_ptr<RecordingFlow> RecordingFlow::make(CaptureSelection selection, std::optional<uint32_t> previouslyActiveWindow,
                                                   RecorderServices services, MakeSpaceTracker makeSpaceTracker,
                                                   std::function<void(const RecordingEvent&)> onEvent,
                                                   BeginActivity beginActivity) {
    return std::shared_ptr<RecordingFlow>(new RecordingFlow(std::move(selection), previouslyActiveWindow, std::move(services),
                                                            std::move(makeSpaceTracker), std::move(onEvent),
                                                            std::move(beginActivity)));
}

// An empty beginActivity is replaced by the platform's inhibitor, so start can call it unchecked.
// onEvent and makeSpaceTracker may stay empty and are tested before use.
RecordingFlow::RecordingFlow(CaptureSelection selection, std::optional<uint32_t> previouslyActiveWindow,
                             RecorderServices services, MakeSpaceTracker makeSpaceTracker,
                             std::function<void(const RecordingEvent&)> onEvent, BeginActivity beginActivity)
    : m_selection(std::move(selection)),
      m_previouslyActiveWindow(previouslyActiveWindow),
      m_onEvent(std::move(onEvent)),
      m_services(std::move(services)),
      m_makeSpaceTracker(std::move(makeSpaceTracker)),
      m_beginActivity(beginActivity ? std::move(beginActivity)
                                    : BeginActivity([](const QString& reason) { return platform::ActivityInhibitor::begin(reason); })) {}

RecordingFlow::~RecordingFlow() { endActivity(); }

void RecordingFlow::beginPreparation(std::shared_ptr<LiveInputsProviding> liveInputs, const AppSettings& settings,
                                     std::shared_ptr<BubblePresenting> bubble,
                                     std::function<void(const PreparationError&)> onFailure) {
    NORVALE_ASSERT_MAIN_THREAD();
    // Created before the launch because the coroutine runs at once up to its first real wait, and
    // it needs the outcome to publish to.
    m_preparation = std::make_shared<SharedOutcome<PreparationResult>>();
    runPreparation(shared_from_this(), std::move(liveInputs), &settings, std::move(bubble), std::move(onFailure), m_preparation);
}

QCoro::Task<> RecordingFlow::runPreparation(std::shared_ptr<RecordingFlow> self, std::shared_ptr<LiveInputsProviding> liveInputs,
                                            const AppSettings* settings, std::shared_ptr<BubblePresenting> bubble,
                                            std::function<void(const PreparationError&)> onFailure,
                                            std::shared_ptr<SharedOutcome<PreparationResult>> outcome) {
    const std::stop_token stop = self->m_stop.get_token();
    const PreparationResult result = co_await prepare(self, liveInputs, settings, bubble, stop);
    // After a cancel the result is neither stored nor reported, since the discard itself can make
    // the preparation fail.
    if (!result && !self->m_isCancelled) {
        self->m_failure = result.error();
        if (onFailure) onFailure(result.error());
    }
    // Set on success, failure and cancel alike, or awaitPreparation and cleanUp would keep
    // waiting. It comes last so that failure() is already filled when they resume.
    outcome->set(result);
}

QCoro::Task<RecordingFlow::PreparationResult> RecordingFlow::prepare(std::shared_ptr<RecordingFlow> self,
                                                                     std::shared_ptr<LiveInputsProviding> liveInputs,
                                                                     const AppSettings* settings,
                                                                     std::shared_ptr<BubblePresenting> bubble,
                                                                     std::stop_token stop) {
    // The input states are read only after this wait, so a switch still in progress has settled by
    // then.
    co_await liveInputs->waitForPendingWork();
    if (stop.stop_requested()) co_return platform::unexpected(PreparationError(TaskCancelled{}));

    const CaptureSource source = self->m_selection.source;
    const int64_t frameRate = settings->captureFrameRate();
    const auto resolved = co_await self->m_services.resolve(source, frameRate);
    if (!resolved) co_return platform::unexpected(PreparationError(resolved.error()));
    if (stop.stop_requested()) co_return platform::unexpected(PreparationError(TaskCancelled{}));

    // From here to the session there is no wait, so a cancel from now on always finds a
    // session to discard.
    const bool takesMicrophone = liveInputs->microphoneState() == LiveInputsProviding::State::on;
    const bool takesCamera = liveInputs->cameraState() == LiveInputsProviding::State::on;
    // An input that isn't on becomes null here, and the options and device names below follow from
    // that null, so they agree with what the request carries.
    const std::shared_ptr<RecordingMicrophone> microphone = takesMicrophone ? liveInputs->microphone() : nullptr;
    const std::shared_ptr<RecordingCamera> camera = takesCamera ? liveInputs->camera() : nullptr;
    bubble->setContentRect(resolved->screenRect);

    RecordingOptions options;
    options.frameRate = settings->captureFrameRate();
    options.showsCursor = settings->showsCursor();
    options.showsClicks = settings->showsClicks();
    options.systemAudio = settings->systemAudioEnabled();
    options.recordsCamera = camera != nullptr;
    options.recordsMicrophone = microphone != nullptr;
    options.bubbleStyle = bubble->style();
    // The take's copy of the style is marked visible whatever the bubble's own style says.
    options.bubbleStyle.visible = true;

    const auto folder = self->m_services.createSessionFolder(std::chrono::system_clock::now());
    if (!folder) {
        // The folder error is itself a variant; the visit lifts whichever error it holds into
        // PreparationError unchanged.
        co_return platform::unexpected(
            std::visit([](const auto& e) { return PreparationError(e); }, folder.error()));
    }

    RecordingRequest request{*folder,
                             *resolved,
                             options,
                             microphone,
                             camera,
                             microphone ? liveInputs->microphoneName() : std::nullopt,
                             camera ? liveInputs->cameraName() : std::nullopt};
    self->m_session = self->m_services.makeRecording(std::move(request));
    self->m_options = options;
    // Set before listen, which runs at once and clears the flag if the channel has already
    // finished; the other order would leave it true.
    self->m_isListening = true;
    // Listening begins before prepare, so events raised while preparing are forwarded too.
    listen(self->weak_from_this(), self->m_session->events());

    const std::shared_ptr<Recording> session = self->m_session;
    // No stop check follows this wait: from here a cancel acts by discarding the session, and
    // awaitPreparation tests the cancelled flag itself.
    const Recording::PrepareResult prepared = co_await session->prepare();
    if (!prepared) {
        co_return std::visit([](const auto& e) { return PreparationResult(platform::unexpected(PreparationError(e))); },
                             prepared.error());
    }
    co_return PreparationResult{};
}

QCoro::Task<> RecordingFlow::listen(std::weak_ptr<RecordingFlow> flow, platform::EventChannel<RecordingEvent> events) {
    while (true) {
        std::optional<RecordingEvent> event = co_await events.next();
        if (!event) break;
        // The flow is locked for one event at a time, so waiting for the next doesn't keep it
        // alive. If the flow is gone, events are still drained until the channel finishes.
        const auto f = flow.lock();
        if (f && f->m_onEvent) f->m_onEvent(*event);
    }
    if (const auto f = flow.lock()) f->m_isListening = false;
}

QCoro::Task<RecordingFlow::PreparationResult> RecordingFlow::awaitPreparation() {
    // Keeps the flow alive across the wait even if the caller lets go of it.
    const auto self = shared_from_this();
    if (m_preparation) {
        const auto finished = m_preparation->waiter();
        const PreparationResult result = *co_await finished;
        if (!result) co_return result;
    }
    // A cancel can arrive after the preparation succeeded, when the stored result still says
    // success. Without this check the caller would go on to start a discarded take.
    if (m_isCancelled) co_return platform::unexpected(PreparationError(TaskCancelled{}));
    co_return PreparationResult{};
}

std::optional<platform::MediaTime> RecordingFlow::start() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!m_session || m_isCancelled) return std::nullopt;
    const std::optional<platform::MediaTime> anchor = m_session->start();
    // A session that was not prepared hands out no anchor: the take cannot start, and nothing
    // is held for it.
    if (!anchor) return std::nullopt;
    m_activity = m_beginActivity(QString::fromUtf8(kActivityReason));
    if (m_selection.source.kind() == CaptureSource::Kind::space && m_makeSpaceTracker) {
        m_spaceTracker = m_makeSpaceTracker(m_selection.displayID);
        // The flow owns the tracker, so a shared pointer held in the tracker's callback would be a
        // cycle that keeps both alive.
        const std::weak_ptr<RecordingFlow> weak = weak_from_this();
        m_spaceTracker->start([weak](bool isActive) {
            if (const auto f = weak.lock()) f->onSpaceChange(isActive);
        });
    }
    m_session->reapplyContentFilter();
    return anchor;
}

// Leaving the Space (false) tells the session first, then raises leftSpace; coming back (true)
// resolves it. These events go straight to m_onEvent, not through the session's channel.
void RecordingFlow::onSpaceChange(bool isActive) {
    if (m_session) m_session->setOnRecordedSpace(isActive);
    if (m_onEvent) {
        m_onEvent(isActive ? RecordingEvent::warningResolved(RecorderWarning::leftSpace())
                           : RecordingEvent::warning(RecorderWarning::leftSpace()));
    }
}

void RecordingFlow::stopWatchingSpace() {
    // stop and cancel can both come here; the second call finds no tracker and does nothing.
    if (!m_spaceTracker) return;
    m_spaceTracker->stop();
    m_spaceTracker.reset();
}

QCoro::Task<Recording::StopResult> RecordingFlow::stop() {
    const auto self = shared_from_this();
    // Ends the watch before the wait below, so no Space change reaches the session while it is
    // finishing.
    stopWatchingSpace();
    if (!m_session) {
        endActivity();
        co_return platform::unexpected(RecordingError::notStarted());
    }
    const std::shared_ptr<Recording> session = m_session;
    // The caller gets the result directly, so notify is false and no stopped event is sent as
    // well.
    const Recording::StopResult result = co_await session->stop(StopReason::user(), false);
    // Released only after the session has finished stopping, so the activity covers the finalising
    // too.
    endActivity();
    co_return result;
}

void RecordingFlow::cancel() {
    NORVALE_ASSERT_MAIN_THREAD();
    // A second cancel would discard the session again and replace the outcome that others may be
    // waiting on.
    if (m_isCancelled) return;
    m_isCancelled = true;
    // Before a session exists, this is what ends the preparation: it returns TaskCancelled at its
    // next check, and m_session is null below.
    m_stop.request_stop();
    stopWatchingSpace();
    endActivity();
    m_cleanup = std::make_shared<SharedOutcome<bool>>();
    cleanUp(m_session, m_preparation, m_cleanup);
}

QCoro::Task<> RecordingFlow::awaitCleanup() {
    const auto self = shared_from_this();
    if (!m_cleanup) co_return;
    const auto finished = m_cleanup->waiter();
    co_await finished;
}

QCoro::Task<> RecordingFlow::cleanUp(std::shared_ptr<Recording> session,
                                     std::shared_ptr<SharedOutcome<PreparationResult>> preparation,
                                     std::shared_ptr<SharedOutcome<bool>> done) {
    // The discard comes first because it can end a prepare still in progress; waiting for the
    // preparation first would let it run its full course.
    if (session) co_await session->discard();
    if (preparation) {
        const auto finished = preparation->waiter();
        co_await finished;
    }
    // Only the presence of a value matters: isCleanedUp looks for one and awaitCleanup ignores
    // what it is.
    done->set(true);
}

}  // namespace norvale
