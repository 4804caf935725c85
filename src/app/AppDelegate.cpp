/*
 * Turns outside requests, such as URLs, menu items, signals and reopen, into calls on one shared
 * take coordinator. Start-up awaits the coordinator's launch, replays the queued commands, then
 * announces the recovered sessions. A request to quit either ends the process at once or first
 * awaits the coordinator's own shutdown, and both routes meet in terminateNow(). Two flags carry
 * the quit state: one turns away further requests, the other lets the exit steps run a single
 * time.
 */
#include "app/AppDelegate.h"

#include "platform/core/ApplicationNotifications.h"
#include "platform/core/Logger.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/SerialQueue.h"

#include <QAction>

namespace norvale {

AppDelegate::AppDelegate(Platform platform) : m_platform(std::move(platform)) {}

void AppDelegate::setCoordinator(std::shared_ptr<AppCoordinator> coordinator, ControlBarModel& controlBarModel) {
    NORVALE_ASSERT_MAIN_THREAD();
    m_coordinator = std::move(coordinator);
    m_controlBarModel = &controlBarModel;
}

QCoro::Task<> AppDelegate::runStartUp(std::function<QCoro::Task<>(std::vector<SessionFolder>)> announceRecovered) {
    NORVALE_ASSERT_MAIN_THREAD();
    // The coordinator is held weakly while start-up runs: a quit meanwhile releases it, and
    // start-up then ends without touching what the application has already let go.
    const std::weak_ptr<AppCoordinator> weak = m_coordinator;
    if (!m_coordinator) co_return;
    const std::vector<SessionFolder> recovered = co_await m_coordinator->launch();
    const std::shared_ptr<AppCoordinator> coordinator = weak.lock();
    // The lock alone is not enough: another owner may keep the coordinator alive after
    // releaseCoordinator() has emptied the member, so the two are compared as well.
    if (!coordinator || coordinator != m_coordinator) co_return;
    // Commands that arrive while these run queue behind them (perform may suspend nothing, but
    // a command may come in from a nested event loop).
    for (size_t i = 0; i < m_pendingCommands.size(); ++i) coordinator->perform(m_pendingCommands[i]);
    // Emptied only after the loop, because perform() takes a non-empty queue as the sign to
    // append. With two commands queued, one arriving during the first lands at index 2 and runs
    // third; the loop goes by index since such an append may reallocate the vector.
    m_pendingCommands.clear();
    if (announceRecovered) co_await announceRecovered(recovered);
}

void AppDelegate::openURLs(const QList<QUrl>& urls) {
    NORVALE_ASSERT_MAIN_THREAD();
    for (const ExternalCommand command : externalCommands(urls)) perform(command);
}

void AppDelegate::perform(ExternalCommand command) {
    if (!m_coordinator || !m_pendingCommands.empty()) {
        m_pendingCommands.push_back(command);
        return;
    }
    m_coordinator->perform(command);
}

void AppDelegate::handleReopen() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_coordinator) m_coordinator->handleReopen();
}

void AppDelegate::requestTermination(QuitSource source) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_isTerminating) {
        platform::logInfo(lcApp(), QStringLiteral("Already quitting"));
        return;
    }
    // The local copy keeps the coordinator alive while the alert below runs, even if the member is
    // released meanwhile.
    const std::shared_ptr<AppCoordinator> coordinator = m_coordinator;
    if (!coordinator) {
        terminateNow();
        return;
    }
    // Checked before the state, since an export can run while no take does, and the idle branch
    // would then exit without cancelling it. An unset confirm callback counts as a refusal.
    if (coordinator->hasActiveExport()) {
        if (source == QuitSource::user) {
            m_platform.activate();
            const bool quits = m_platform.confirmQuitDuringExport && m_platform.confirmQuitDuringExport();
            // A signal that came while the alert was open has decided already.
            if (m_isTerminating || !quits) return;
        }
    } else if (coordinator->currentState() == AppCoordinator::State::idle) {
        terminateNow();
        return;
    }
    // Set before the coroutine starts, because a QCoro task runs at once up to its first
    // suspension and a second request may arrive while it waits.
    m_isTerminating = true;
    terminateAfterTake(this, coordinator);
}

// Static, with the coordinator passed by value: the coroutine frame owns a reference until the
// wait ends. The delegate is a plain pointer and must outlive the task.
QCoro::Task<> AppDelegate::terminateAfterTake(AppDelegate* self, std::shared_ptr<AppCoordinator> coordinator) {
    co_await coordinator->prepareToTerminate();
    self->terminateNow();
}

void AppDelegate::terminateNow() {
    m_isTerminating = true;
    if (m_hasExited) return;
    // Set before the notification is posted, so an observer that leads back here returns at once
    // instead of exiting twice.
    m_hasExited = true;
    // Whatever holds unsaved work (an open editor) hands it to its writer before the drain.
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(platform::kApplicationWillTerminateNotification));
    // The open editors keep their writers to the end: their last edits must reach the disk
    // before the process goes, so wait for every writer here rather than at static teardown.
    if (m_platform.drainWriters && !m_platform.drainWriters(kWriterDrainLimit)) {
        platform::logError(lcApp(), QStringLiteral("Quitting before every edit was saved"));
    }
    if (m_platform.exit) m_platform.exit();
}

void AppDelegate::newRecording() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_coordinator) m_coordinator->newRecording();
}

void AppDelegate::togglePause() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!m_coordinator) return;
    // The model pointer is set together with the coordinator, so the check above covers it too.
    if (m_controlBarModel->isPaused()) {
        m_coordinator->resume();
    } else {
        m_coordinator->pause();
    }
}

void AppDelegate::showSettings() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_coordinator) m_coordinator->showSettings(std::nullopt);
}

void AppDelegate::showRecordings() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_coordinator) m_coordinator->showRecordings();
}

void AppDelegate::stopRecording() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!m_coordinator || m_coordinator->currentState() != AppCoordinator::State::recording || !m_coordinator->flow()) return;
    m_coordinator->stopRecording(m_coordinator->flow(), StopReason::user(), true);
}

void AppDelegate::open(const SessionFolder& folder) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_coordinator) m_coordinator->open(folder);
}

MenuCommands AppDelegate::menuCommands() {
    const auto validated = [this](MenuAction action) {
        return [this, action](QAction& item) {
            const MenuValidation validation = validate(action);
            if (validation.title) {
                // The shortcut a binding shows after the tab stays.
                const QString shortcut = item.text().section(QLatin1Char('\t'), 1);
                item.setText(shortcut.isEmpty() ? *validation.title : *validation.title + QLatin1Char('\t') + shortcut);
            }
            return validation.enabled;
        };
    };
    MenuCommands commands;
    commands.commands[MenuCommand::newRecording] = {[this] { newRecording(); }, validated(MenuAction::newRecording)};
    commands.commands[MenuCommand::togglePause] = {[this] { togglePause(); }, validated(MenuAction::togglePause)};
    commands.commands[MenuCommand::showSettings] = {[this] { showSettings(); }, {}};
    commands.commands[MenuCommand::showRecordings] = {[this] { showRecordings(); }, {}};
    commands.commands[MenuCommand::quit] = {[this] { requestTermination(QuitSource::user); }, {}};
    return commands;
}

AppDelegate::MenuValidation AppDelegate::validate(MenuAction action) const {
    using State = AppCoordinator::State;
    // Without a coordinator the state is empty and equals no State value, so both validated
    // actions come out disabled and the model is never read.
    const std::optional<State> state = m_coordinator ? std::optional(m_coordinator->currentState()) : std::nullopt;
    switch (action) {
    case MenuAction::newRecording:
        return {state == State::idle, std::nullopt};
    case MenuAction::togglePause: {
        std::optional<QString> title;
        if (state) title = m_controlBarModel->isPaused() ? kResumeRecordingTitle : kPauseRecordingTitle;
        return {state == State::recording, title};
    }
    case MenuAction::other:
        break;
    }
    return {};
}

}  // namespace norvale
