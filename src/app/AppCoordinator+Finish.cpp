// A running take: pauses, the take's events, stopping and finalising, discarding, the recovery
// after a failed finalisation, and the end of a take for quitting.

#include "app/AppCoordinator.h"

#include "app/TakeErrorTexts.h"
#include "library/ActiveRecordings.h"
#include "platform/core/Logger.h"
#include "platform/core/SerialQueue.h"

#include <cerrno>

namespace norvale {

namespace {

const QString kStoppedTitle = QStringLiteral("Recording stopped");
const QString kDidNotFinishTitle = QStringLiteral("The recording didn’t finish properly.");
const QString kRecoveredOnceThereIsSpace =
    QStringLiteral("The disk is full. Free up some space, then open Norvale again: it will recover what was recorded.");
const QString kRecoveredAtNextLaunch =
    QStringLiteral("Part of the recording hasn’t finished writing. The next time Norvale opens, it will recover what was recorded.");

// The message shown for a stop the user did not ask for; none for the user's own stops.
std::optional<QString> stopReasonText(const StopReason& reason) {
    switch (reason.code) {
    case StopReason::Code::sourceUnavailable:
    case StopReason::Code::failed: return reason.message;
    case StopReason::Code::lowDiskSpace:
        return QStringLiteral("Your computer is almost out of disk space. Free up some space before recording again.");
    case StopReason::Code::systemSleep: return QStringLiteral("Your computer went to sleep.");
    // A stop by the system counts here like the user's own: the editor opens without an alert.
    case StopReason::Code::user:
    case StopReason::Code::stoppedBySystem: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

void AppCoordinator::pause() { changePause(true); }
void AppCoordinator::resume() { changePause(false); }

// Both directions share one path. The session returns its new clock, or nothing if the change
// didn't happen, and then the bar and outline stay as they are.
void AppCoordinator::changePause(bool pausing) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (currentState() != State::recording || !m_flow || m_flow->isCancelled() || !m_flow->session()) return;
    const std::shared_ptr<Recording> session = m_flow->session();
    const std::optional<RecordingClock> clock = pausing ? session->pause() : session->resume();
    if (!clock) return;
    m_controlBarModel.setClock(*clock);
    // Has to follow setClock(): outlinePhase() reads the paused state from the control bar's
    // model, which is only up to date once it has the new clock.
    updateOutlinePhase();
    platform::logInfo(lcApp(), pausing ? QStringLiteral("Recording paused") : QStringLiteral("Recording resumed"));
}

// Events from a flow that is no longer the current one are dropped, so a late event from an
// earlier take can't stop or mark the present one.
void AppCoordinator::handle(const RecordingEvent& event, const std::shared_ptr<RecordingFlow>& flow) {
    if (flow != m_flow) return;
    if (const auto* warning = std::get_if<RecordingEvent::Warning>(&event.value)) {
        m_controlBarModel.raise(warning->warning);
    } else if (const auto* resolved = std::get_if<RecordingEvent::WarningResolved>(&event.value)) {
        m_controlBarModel.resolve(resolved->warning);
    } else if (const auto* stopped = std::get_if<RecordingEvent::Stopped>(&event.value)) {
        if (currentState() == State::countdown) {
            // Worked out before cancel() lets go of the flow that the event came from. The alert
            // follows once the state is idle again.
            const std::optional<QString> message = stopReasonText(stopped->reason);
            cancel();
            m_env.windows->present(AppAlert{QStringLiteral("The recording couldn’t start."), message});
        } else if (currentState() == State::recording) {
            stopRecording(flow, stopped->reason, true);
        }
    }
}

// The immediate half of a stop: it takes the visible parts down and leaves the slow writing to
// finish(). The flow has to be the current one and recording.
void AppCoordinator::stopRecording(const std::shared_ptr<RecordingFlow>& flow, const StopReason& reason, bool opensEditor) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (currentState() != State::recording || !flow || flow != m_flow) return;
    // Set before anything else, so that a second stop, from the shortcut and the session together
    // for example, is turned away by the check above.
    setState(State::finalising);
    m_controlBarModel.setPhase(ControlBarPhase::finalising());
    setBubbleShown(false);
    m_env.bubble->follow(std::nullopt);
    hideOutline();
    m_env.inputs->stopCamera();
    auto done = std::make_shared<SharedOutcome<bool>>();
    // prepareToTerminate() waits on this outcome, so that quitting doesn't cut off the writing.
    m_pendingWork = done;
    finish(shared_from_this(), flow, reason, opensEditor, done);
}

// Holds the coordinator and the flow by shared pointer, and the reason by value, because the
// caller returns at the first wait and its references may then be gone. On success the take is
// taken down before the editor opens, so that the editor appears in the idle state.
QCoro::Task<> AppCoordinator::finish(std::shared_ptr<AppCoordinator> self, std::shared_ptr<RecordingFlow> flow, StopReason reason,
                                     bool opensEditor, std::shared_ptr<SharedOutcome<bool>> done) {
    std::optional<SessionFolder> folder;
    if (flow->session()) folder = flow->session()->folder();
    const Recording::StopResult result = co_await flow->stop();
    if (result) {
        self->tearDownTake();
        self->returnToIdle();
        platform::logInfo(lcApp(), QStringLiteral("Recording saved: %1 s").arg(result->duration.value_or(0), 0, 'f', 1));
        if (opensEditor && folder) {
            std::optional<AppAlert> alert;
            if (const auto message = stopReasonText(reason)) alert = AppAlert{kStoppedTitle, message};
            self->m_env.windows->openEditor(*folder, alert);
        }
        // The editor is opened first, so the user doesn't wait for the library to read the folder.
        if (folder) co_await self->m_env.library.reloadFolder(*folder);
    } else {
        self->tearDownTake();
        self->returnToIdle();
        co_await finishFailed(self, folder, result.error(), opensEditor);
    }
    // Set on success and failure alike, and after finishFailed() has ended, so a quit also waits
    // for the recovery.
    done->set(true);
}

// Tries to save what a failed stop left behind. It gives up with an alert if there is no folder,
// if the manifest can't be read or isn't marked as recording, if the folder is still held, or if
// the recovery fails. Otherwise the recovered take opens in the editor, with the alert beside it.
QCoro::Task<> AppCoordinator::finishFailed(std::shared_ptr<AppCoordinator> self, std::optional<SessionFolder> folder,
                                           RecordingError error, bool opensEditor) {
    const LocalizedErrorTexts texts = errorTexts(error);
    platform::logError(lcApp(), QStringLiteral("The recording didn’t finish properly: %1")
                                    .arg(texts.description.value_or(QString::fromUtf8(kGenericErrorDescription))));
    const AppAlert alert = AppAlert::fromTexts(texts, kDidNotFinishTitle);
    if (!folder) {
        self->m_env.windows->present(alert);
        co_return;
    }
    const auto manifest = SessionManifest::read(*folder);
    if (!manifest || manifest->status != SessionManifest::Status::recording || !self->m_env.services.recover) {
        self->m_env.windows->present(alert);
        co_return;
    }
    // A stop that gave up on a part of the take keeps its folder held while that part may still
    // be writing: recovering it now could race the writer, so the next launch recovers it.
    if (ActiveRecordings::contains(*folder)) {
        // Only the suggestion is replaced; the description of what went wrong stays.
        LocalizedErrorTexts held = texts;
        held.recoverySuggestion = kRecoveredAtNextLaunch;
        self->m_env.windows->present(AppAlert::fromTexts(held, kDidNotFinishTitle));
        co_return;
    }
    const RecorderServices::RecoverResult recovered = co_await self->m_env.services.recover(*folder, *manifest);
    if (!recovered) {
        platform::logError(lcApp(), QStringLiteral("Couldn’t recover %1: %2")
                                        .arg(QString::fromStdString(folder->url.filename().string()),
                                             QString::fromStdString(description(recovered.error()))));
        // The take stays marked as recording, so the next launch with room on the disk recovers it.
        const auto* file = std::get_if<platform::FileError>(&recovered.error().error);
        // A full disk and an exceeded quota get the same advice, since both need space to be
        // freed. Other errors get the original alert.
        if (file && (file->code == ENOSPC || file->code == EDQUOT)) {
            LocalizedErrorTexts full = texts;
            full.recoverySuggestion = kRecoveredOnceThereIsSpace;
            self->m_env.windows->present(AppAlert::fromTexts(full, kDidNotFinishTitle));
            co_return;
        }
        self->m_env.windows->present(alert);
        co_return;
    }
    // The recovery ended without an error but returned false, so no editor is opened for the
    // folder.
    if (!*recovered) {
        self->m_env.windows->present(alert);
        co_return;
    }
    // The alert travels with the editor. When the take was stopped for quitting, opensEditor is
    // false and neither appears.
    if (opensEditor) self->m_env.windows->openEditor(*folder, alert);
    co_await self->m_env.library.reloadFolder(*folder);
}

// Throws the running take away. The windows and the bubble go at once, while m_flow stays set
// until runDiscard() has finished cleaning up.
void AppCoordinator::discard() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (currentState() != State::recording || !m_flow) return;
    setState(State::finalising);
    tearDownTake();
    auto done = std::make_shared<SharedOutcome<bool>>();
    m_pendingWork = done;
    runDiscard(shared_from_this(), m_flow, done);
}

// The state stays finalising until the cleanup is over, so newRecording() refuses to start another
// take in the meantime. The outcome is set last, for a quit that is waiting on it.
QCoro::Task<> AppCoordinator::runDiscard(std::shared_ptr<AppCoordinator> self, std::shared_ptr<RecordingFlow> flow,
                                         std::shared_ptr<SharedOutcome<bool>> done) {
    flow->cancel();
    co_await flow->awaitCleanup();
    self->returnToIdle();
    done->set(true);
}

bool AppCoordinator::hasActiveExport() const { return m_env.windows->hasActiveExport(); }

// Ends whatever is going on and returns when it is done. A running take is stopped and kept,
// without opening the editor; a picker or countdown is cancelled. The shared pointer keeps the
// coordinator alive over both waits.
QCoro::Task<> AppCoordinator::prepareToTerminate() {
    const auto self = shared_from_this();
    switch (currentState()) {
    case State::recording: stopRecording(m_flow, StopReason::user(), false); break;
    case State::picking:
    case State::countdown: cancel(); break;
    case State::idle:
    case State::finalising: break;
    }
    co_await m_env.windows->cancelExports();
    // Also covers work that began earlier, such as a take already finalising or the cleanup after
    // a cancelled countdown. The local copy keeps the outcome alive even if m_pendingWork is
    // replaced during the wait.
    if (const auto work = m_pendingWork) {
        const auto finished = work->waiter();
        co_await finished;
    }
}

}  // namespace norvale
