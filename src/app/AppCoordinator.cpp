/*
 * Carries a recording from the idle state through picking and countdown to recording, and back to
 * idle when it is cancelled or can't start. newRecording() checks access and opens the picker,
 * startTake() turns the selection into a flow, and runTake() prepares that flow while the
 * countdown runs, then starts it or cleans it up. The state and m_flow tell code that resumes
 * after a wait whether its take is still the current one. Each way out calls tearDownTake() for
 * what is visible and then returnToIdle(), which lets go of the flow.
 */
#include "app/AppCoordinator.h"

#include "app/TakeErrorTexts.h"
#include "platform/core/Logger.h"
#include "platform/core/SerialQueue.h"

#include <cmath>

namespace norvale {

namespace {

const QString kCouldNotStartTitle = QStringLiteral("The recording couldn’t start.");

QString sourceKindText(CaptureSource::Kind kind) {
    switch (kind) {
    case CaptureSource::Kind::display: return QStringLiteral("display");
    case CaptureSource::Kind::region: return QStringLiteral("region");
    case CaptureSource::Kind::window: return QStringLiteral("window");
    case CaptureSource::Kind::space: return QStringLiteral("space");
    }
    return {};
}

}  // namespace

std::string_view AppCoordinator::toText(State state) {
    switch (state) {
    case State::idle: return "idle";
    case State::picking: return "picking";
    case State::countdown: return "countdown";
    case State::recording: return "recording";
    case State::finalising: return "finalising";
    }
    return {};
}

// The object has to be owned by a shared_ptr, because the callbacks and coroutines rely on
// weak_from_this() and shared_from_this(). start() is a separate call, to be made once this has
// returned.
std::shared_ptr<AppCoordinator> AppCoordinator::make(AppSettings& settings, Permissions& permissions, PickerModel& pickerModel,
                                                     ControlBarModel& controlBarModel, AppEnvironment environment) {
    return std::shared_ptr<AppCoordinator>(
        new AppCoordinator(settings, permissions, pickerModel, controlBarModel, std::move(environment)));
}

// Keeps references to the settings, permissions and models without owning them, so they have to
// outlive the coordinator; the destructor still uses the settings.
AppCoordinator::AppCoordinator(AppSettings& settings, Permissions& permissions, PickerModel& pickerModel,
                               ControlBarModel& controlBarModel, AppEnvironment environment)
    : m_settings(settings),
      m_permissions(permissions),
      m_pickerModel(pickerModel),
      m_controlBarModel(controlBarModel),
      m_env(std::move(environment)) {}

AppCoordinator::~AppCoordinator() {
    QObject::disconnect(m_selectionObservation);
    // The settings outlive this object and would otherwise keep an observer that no longer has
    // anything to do.
    if (m_outlineSettingObservation) m_settings.removeObserver(*m_outlineSettingObservation);
}

void AppCoordinator::setState(State state) { m_state.set(state); }

// Does nothing when no earlier window is known or there is no service for the active window, so
// callers can pass on whatever they have.
void AppCoordinator::handFocusBack(std::optional<uint32_t> window) {
    if (window && m_env.activeWindow) m_env.activeWindow->handBack(*window);
}

// Opens the picker only if screen access is granted, no relaunch is needed and there is a
// recordings folder. Otherwise onboarding opens, and its callback comes back here, so the same
// checks are made again rather than taken as met.
void AppCoordinator::newRecording() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (currentState() != State::idle) {
        platform::logInfo(lcApp(), QStringLiteral("New Recording ignored while %1").arg(QLatin1String(toText(currentState()).data())));
        return;
    }
    m_permissions.refresh();
    const bool hasFolder = m_env.services.hasRecordingsFolder && m_env.services.hasRecordingsFolder();
    if (m_permissions.screen() == Permissions::Status::granted && !m_permissions.needsRelaunchForScreenRecording() &&
        hasFolder) {
        beginPicking();
        return;
    }
    const std::weak_ptr<AppCoordinator> weak = weak_from_this();
    m_env.windows->showOnboarding([weak] {
        if (const auto self = weak.lock()) self->newRecording();
    });
}

// The state and the bar's phase come first because the later steps read them: cameraChanged() acts
// by state, and the bubble's show() is given the phase.
void AppCoordinator::beginPicking() {
    setState(State::picking);
    m_controlBarModel.setPhase(ControlBarPhase::picking());
    m_controlBarModel.setClock(std::nullopt);
    m_controlBarModel.setWarnings({});
    m_controlBarModel.setCanChangeMicrophone(true);
    m_controlBarModel.setSystemAudioEnabled(m_settings.systemAudioEnabled());
    m_controlBarModel.setBubbleSizePreset(bubbleSizePresetMatching(m_settings.bubbleStyle().size));
    m_controlBarModel.setCanResetCameraFraming(isReframed(m_env.bubble->style().framing));
    // The take's camera opens only once the settings window's preview has closed it.
    m_env.inputs->holdCameraUntil(m_env.windows->stopCameraPreview());
    m_env.inputs->activate();
    m_env.picker->present();
    // The picker has to be presented by now, as the bar is placed on the display that the picker
    // reports.
    m_env.controlBar->show(m_env.picker->anchorDisplayID());
    // The camera may already be on, with no further change to report, so the present state is
    // applied once by hand.
    cameraChanged();
    observeSelection();
}

void AppCoordinator::startTake() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (currentState() != State::picking || !m_pickerModel.selection()) return;
    // A copy, because the picker closes below while the take still needs the selection.
    const CaptureSelection selection = *m_pickerModel.selection();

    const std::weak_ptr<AppCoordinator> weakSelf = weak_from_this();
    // The event callback is needed to build the flow, yet has to know the flow. This holder is
    // filled in just after; an event that came earlier would find it empty and be dropped. It is
    // weak so that the flow doesn't keep itself alive through its own callback.
    auto weakFlow = std::make_shared<std::weak_ptr<RecordingFlow>>();
    auto flow = RecordingFlow::make(
        selection, m_env.picker->previouslyActiveApplication(), m_env.services, m_env.makeSpaceTracker,
        [weakSelf, weakFlow](const RecordingEvent& event) {
            const auto self = weakSelf.lock();
            const auto f = weakFlow->lock();
            if (self && f) self->handle(event, f);
        },
        m_env.beginActivity);
    *weakFlow = flow;

    m_flow = flow;
    // Held for the length of the take; returnToIdle() releases it.
    m_memoryHold.emplace();
    setState(State::countdown);
    m_env.inputs->setCameraLocked(true);
    // Comes before the picker closes, so that a selection change caused by closing can't alter the
    // area the bubble keeps to.
    stopObservingSelection();
    m_env.picker->rememberRegion();
    m_env.picker->close();
    m_controlBarModel.setPhase(ControlBarPhase::countdown(static_cast<int>(m_settings.countdownSeconds())));
    m_env.controlBar->placeForRecording(selection);
    m_env.bubble->setContentRect(selection.screenRect);
    // setBubbleShown(true) would return early for a bubble that is already shown, so show() is
    // called directly to take it out of its picking form.
    if (m_isBubbleShown) m_env.bubble->show(false);
    if (const auto window = selection.source.windowID()) m_env.bubble->follow(*window);
    beginOutline(selection);

    auto done = std::make_shared<SharedOutcome<bool>>();
    m_pendingWork = done;
    runTake(shared_from_this(), flow, done);
}

// Preparation and countdown run side by side, and recording starts when both are done. After each
// wait the take may have been cancelled or replaced, so m_flow and the state are checked before
// the coordinator's state is changed.
QCoro::Task<> AppCoordinator::runTake(std::shared_ptr<AppCoordinator> self, std::shared_ptr<RecordingFlow> flow,
                                      std::shared_ptr<SharedOutcome<bool>> done) {
    const std::weak_ptr<AppCoordinator> weak = self;
    // A failure during preparation cancels the countdown, so the wait below ends at once rather
    // than counting down to nothing.
    flow->beginPreparation(self->m_env.inputs, self->m_settings, self->m_env.bubble,
                           [weak](const RecordingFlow::PreparationError&) {
                               if (const auto s = weak.lock()) s->m_env.countdown->cancel();
                           });

    // A preparation that failed at once has nothing to count down to.
    const bool completed =
        !flow->failure() &&
        co_await self->m_env.countdown->run(self->m_settings.countdownSeconds(), flow->selection().screenRect);
    if (completed && self->currentState() == State::countdown) {
        // The countdown can end before the preparation does. With a countdown of 3 seconds and a
        // preparation of 5, the bar stays at 0 for about 2 seconds.
        self->m_controlBarModel.setPhase(ControlBarPhase::countdown(0));
    }
    // The countdown was ended from its own side: the flow is neither cancelled nor failed. The
    // take is then cancelled here, provided it is still the current one.
    if (!completed && !flow->isCancelled() && !flow->failure() && self->m_flow == flow) self->cancel();

    // Waited for even after a cancel, so that what the preparation has set up can be cleaned away
    // before the outcome is set.
    const RecordingFlow::PreparationResult prepared = co_await flow->awaitPreparation();
    if (prepared) {
        if (self->m_flow == flow && self->currentState() == State::countdown) {
            self->startRecording(flow);
        } else {
            // The preparation succeeded, but the take is no longer wanted.
            flow->cancel();
            co_await flow->awaitCleanup();
        }
    } else if (flow->isCancelled()) {
        flow->cancel();
        co_await flow->awaitCleanup();
    } else if (self->m_flow == flow) {
        self->startFailed(flow, prepared.error());
    }
    done->set(true);
}

// Called when the countdown and the preparation have both ended. The clock counts from the time
// that the flow returns as its start.
void AppCoordinator::startRecording(const std::shared_ptr<RecordingFlow>& flow) {
    const std::optional<platform::MediaTime> anchor = flow->start();
    if (!anchor) {
        platform::logFault(lcApp(), QStringLiteral("A prepared take had no session to start"));
        tearDownTake();
        returnToIdle();
        return;
    }
    setState(State::recording);
    m_controlBarModel.setClock(RecordingClock(*anchor));
    m_controlBarModel.setPhase(ControlBarPhase::recording());
    updateOutlinePhase();
    // From here on the flow's options decide, not the current settings: a take without a
    // microphone or camera keeps that input off until it ends.
    const bool recordsMicrophone = flow->options() && flow->options()->recordsMicrophone;
    m_env.inputs->setAllowsMicrophone(recordsMicrophone);
    m_controlBarModel.setCanChangeMicrophone(recordsMicrophone);
    const bool recordsCamera = flow->options() && flow->options()->recordsCamera;
    // Relies on the recording phase set above, since setBubbleShown() passes the phase on to the
    // bubble.
    setBubbleShown(recordsCamera);
    m_controlBarModel.setCameraAvailable(recordsCamera);
    m_controlBarModel.setCameraVisible(recordsCamera);
    handFocusBack(flow->previouslyActiveWindow());
    platform::logInfo(lcApp(), QStringLiteral("Recording a %1").arg(sourceKindText(flow->selection().source.kind())));
}

void AppCoordinator::startFailed(const std::shared_ptr<RecordingFlow>& flow, const RecordingFlow::PreparationError& error) {
    const LocalizedErrorTexts texts = errorTexts(error);
    platform::logError(lcApp(), QStringLiteral("The recording couldn’t start: %1")
                                    .arg(texts.description.value_or(QString::fromUtf8(kGenericErrorDescription))));
    m_env.countdown->cancel();
    tearDownTake();
    returnToIdle();
    // Happens before our own window opens below, so that the hand-back doesn't take the focus away
    // from it.
    handFocusBack(flow->previouslyActiveWindow());
    // These failures are put right in onboarding, so it opens instead of an alert. It gets no
    // callback, so the failed take isn't started again by itself.
    if (isPermissionFailure(error) || std::holds_alternative<RecordingsFolderError>(error)) {
        m_permissions.refresh();
        m_env.windows->showOnboarding(nullptr);
    } else {
        m_env.windows->present(AppAlert::fromTexts(texts, kCouldNotStartTitle));
    }
}

// The refusal can come from the source or from the recording itself, as two different error types;
// both count.
bool AppCoordinator::isPermissionFailure(const RecordingFlow::PreparationError& error) {
    if (const auto* source = std::get_if<SourceError>(&error)) return source->code == SourceError::Code::screenRecordingNotAllowed;
    if (const auto* recording = std::get_if<RecordingError>(&error)) {
        return recording->code == RecordingError::Code::screenRecordingNotAllowed;
    }
    return false;
}

// Calls off a picker or a countdown. A running take isn't affected: it ends through
// stopRecording() or discard().
void AppCoordinator::cancel() {
    NORVALE_ASSERT_MAIN_THREAD();
    switch (currentState()) {
    case State::picking: {
        // Read before the picker closes, as it is needed for the hand-back at the end.
        const std::optional<uint32_t> previous = m_env.picker->previouslyActiveApplication();
        m_env.picker->close();
        tearDownTake();
        returnToIdle();
        handFocusBack(previous);
        break;
    }
    case State::countdown: {
        if (!m_flow) return;
        // Keeps the flow alive past returnToIdle(), which resets m_flow, because its earlier
        // window is still needed.
        const std::shared_ptr<RecordingFlow> flow = m_flow;
        // The flow is cancelled before the countdown, so that runTake(), resuming from the
        // countdown, sees a cancelled flow and doesn't call cancel() a second time.
        flow->cancel();
        m_env.countdown->cancel();
        tearDownTake();
        returnToIdle();
        handFocusBack(flow->previouslyActiveWindow());
        break;
    }
    default: break;
    }
}

// Takes down what the user sees and switches the inputs off, but leaves m_flow and the state to
// returnToIdle(). It may follow stopRecording(), which has already done part of this; the repeated
// steps then find nothing left to do.
void AppCoordinator::tearDownTake() {
    stopObservingSelection();
    m_env.controlBar->hide();
    setBubbleShown(false);
    m_env.bubble->follow(std::nullopt);
    hideOutline();
    // Undoes a picture hidden by toggleCamera() during the take, so that the next one starts with
    // it visible.
    if (m_isCameraPictureHidden) {
        m_isCameraPictureHidden = false;
        m_env.bubble->setCameraVisible(true, false);
    }
    m_env.inputs->deactivate();
}

// The flow is released first, so that its memory is free before it is given back. The state
// changes last: whoever sees idle finds no flow and a cleared control bar.
void AppCoordinator::returnToIdle() {
    m_flow.reset();
    // Set only by startTake(), so a picker that was closed without a take skips this.
    if (m_memoryHold) {
        // What the take's lanes, writers and frames held is freed: give it back.
        m_memoryHold.reset();
        platform::FreedMemory::giveBack();
    }
    m_controlBarModel.setPhase(ControlBarPhase::picking());
    m_controlBarModel.setClock(std::nullopt);
    m_controlBarModel.setWarnings({});
    setState(State::idle);
}

}  // namespace norvale
