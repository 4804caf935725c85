// Commands from outside the take: the start/stop shortcut, URL commands, reopening the
// application, the recordings, settings and editor windows, and the coordinator's share of
// start-up. Opening one of our windows first ends an unconfirmed picker.

#include "app/AppCoordinator.h"

#include "platform/core/Logger.h"
#include "platform/core/SerialQueue.h"

#include <filesystem>

namespace norvale {

namespace {

// Compares the two paths as text, without asking the disk, so a folder reached through a symbolic
// link counts as a different one. "/r/a/../take/" first becomes "/r/take/"; its file name is then
// empty, so the parent step drops the trailing slash and it equals "/r/take". The root path is
// left as it is.
bool sameFolder(const SessionFolder& a, const SessionFolder& b) {
    const auto normal = [](const std::filesystem::path& p) {
        std::filesystem::path n = p.lexically_normal();
        if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
        return n;
    };
    return normal(a.url) == normal(b.url);
}

}  // namespace

// One shortcut moves the take on from wherever it is: it opens the picker, starts the take, calls
// off the countdown or stops the recording. While finalising it does nothing, as that take is
// already ending.
void AppCoordinator::toggleRecording() {
    NORVALE_ASSERT_MAIN_THREAD();
    switch (currentState()) {
    case State::idle: newRecording(); break;
    case State::picking:
        // The hovered window has to be chosen before the selection is read. If there is still no
        // selection afterwards, there is nothing to record and the shortcut closes the picker
        // instead.
        m_env.picker->chooseHoveredWindow();
        if (m_pickerModel.selection()) {
            startTake();
        } else {
            cancel();
        }
        break;
    case State::countdown: cancel(); break;
    case State::recording: stopRecording(m_flow, StopReason::user(), true); break;
    case State::finalising: break;
    }
}

// Unlike the shortcut, a record command leaves an open picker alone: it neither picks the hovered
// window nor cancels. The log line comes before the switch, so commands that the state ignores are
// logged as well.
void AppCoordinator::perform(ExternalCommand command) {
    NORVALE_ASSERT_MAIN_THREAD();
    platform::logInfo(lcApp(), QStringLiteral("%1 from another app while %2")
                                   .arg(QLatin1String(norvale::toText(command).data()), QLatin1String(toText(currentState()).data())));
    switch (command) {
    case ExternalCommand::record:
        switch (currentState()) {
        case State::idle: newRecording(); break;
        case State::countdown: cancel(); break;
        case State::recording: stopRecording(m_flow, StopReason::user(), true); break;
        case State::picking:
        case State::finalising: break;
        }
        break;
    case ExternalCommand::stop:
        if (currentState() == State::recording) stopRecording(m_flow, StopReason::user(), true);
        break;
    case ExternalCommand::pause:
        // Pause works as a toggle. No state check is needed here, because changePause() ignores
        // both directions unless a take is recording.
        if (m_controlBarModel.isPaused()) {
            resume();
        } else {
            pause();
        }
        break;
    case ExternalCommand::recordings: showRecordings(); break;
    }
}

void AppCoordinator::handleReopen() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (currentState() == State::idle && !m_env.windows->hasOpenWindows()) newRecording();
}

// Ends the picker as cancel() does, but without handing the focus back, since one of our own
// windows is about to open. In other states it does nothing, so a running take goes on.
void AppCoordinator::endPickerForWindow() {
    if (currentState() != State::picking) return;
    m_env.picker->close();
    tearDownTake();
    returnToIdle();
}

void AppCoordinator::showRecordings() {
    NORVALE_ASSERT_MAIN_THREAD();
    endPickerForWindow();
    const std::weak_ptr<AppCoordinator> weak = weak_from_this();
    m_env.windows->showRecordings([weak](const SessionFolder& folder) {
        if (const auto self = weak.lock()) self->open(folder);
    });
    reapplyContentFilter();
}

void AppCoordinator::showSettings(std::optional<SettingsPane> pane) {
    NORVALE_ASSERT_MAIN_THREAD();
    std::function<void()> onClose;
    if (currentState() == State::picking) {
        // Has to be read before the picker closes; reopenPicker() later restores it.
        const std::optional<uint32_t> previous = m_env.picker->previouslyActiveApplication();
        endPickerForWindow();
        const std::weak_ptr<AppCoordinator> weak = weak_from_this();
        onClose = [weak, previous] {
            if (const auto self = weak.lock()) self->reopenPicker(previous);
        };
    }
    m_env.windows->showSettings(pane, std::move(onClose));
    reapplyContentFilter();
}

// newRecording() can lead to onboarding instead of the picker, hence the second state check. The
// remembered window is put back because the settings window came in between.
void AppCoordinator::reopenPicker(std::optional<uint32_t> previousWindow) {
    if (currentState() != State::idle || m_env.windows->hasOpenWindows()) return;
    newRecording();
    if (currentState() == State::picking) m_env.picker->setPreviouslyActiveApplication(previousWindow);
}

void AppCoordinator::open(const SessionFolder& folder) {
    NORVALE_ASSERT_MAIN_THREAD();
    // Once returnToIdle() has reset m_flow, the same folder gets past this check and opens
    // normally.
    if (m_flow && m_flow->session() && sameFolder(m_flow->session()->folder(), folder)) {
        platform::logInfo(lcApp(), QStringLiteral("The recording in progress opens once it’s saved"));
        return;
    }
    endPickerForWindow();
    m_env.windows->openEditor(folder, std::nullopt);
    reapplyContentFilter();
}

// During the countdown the session can still be absent while the take is being prepared; then
// there is no filter to renew.
void AppCoordinator::reapplyContentFilter() {
    if ((currentState() == State::countdown || currentState() == State::recording) && m_flow && m_flow->session()) {
        m_flow->session()->reapplyContentFilter();
    }
}

QCoro::Task<std::vector<SessionFolder>> AppCoordinator::launch() {
    // Held weakly: a quit during start-up lets the coordinator go with the rest of the
    // application, and what is left of start-up then ends without it.
    const std::weak_ptr<AppCoordinator> weak = weak_from_this();
    // A service that isn't set counts as having no folder, so onboarding is shown.
    const bool hasFolder = m_env.services.hasRecordingsFolder && m_env.services.hasRecordingsFolder();
    if (!m_settings.hasCompletedOnboarding() || m_permissions.screen() != Permissions::Status::granted ||
        m_permissions.needsRelaunchForScreenRecording() || !hasFolder) {
        m_env.windows->showOnboarding(nullptr);
    }
    std::vector<SessionFolder> recovered;
    if (m_env.services.recoverInterruptedSessions) recovered = co_await m_env.services.recoverInterruptedSessions();
    if (!recovered.empty()) {
        platform::logNotice(lcApp(), QStringLiteral("Recovered %1 interrupted recordings").arg(recovered.size()));
    }
    // Members may be used after a wait only if the coordinator still exists, so this is checked
    // before m_env and m_settings are read again.
    if (weak.expired()) co_return recovered;
    if (m_env.services.removeExpiredSessions) {
        co_await m_env.services.removeExpiredSessions(m_settings.sessionRetentionDays(), m_env.windows->openSessionFolders());
        if (weak.expired()) co_return recovered;
    }
    // The library is read last, so that it reflects both the recovery and the removal.
    co_await m_env.library.reload();
    co_return recovered;
}

}  // namespace norvale
