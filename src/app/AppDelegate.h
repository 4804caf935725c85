#pragma once
// The application's side of start-up and shutdown once the object graph exists: queues URL
// commands until the start-up task has run (so a later command never overtakes an earlier
// one), forwards reopen and the main-menu actions to the take coordinator, and decides every
// request to quit (the Quit items, SIGTERM and SIGINT, the session manager) on one path that
// finalises a running take and lets the open editors' last writes reach the disk before the
// process ends. GUI thread only; each entry point checks it. Inert until a coordinator is set.

#include "app/AppCoordinator.h"
#include "app/ExternalCommand.h"
#include "app/MenuResponder.h"
#include "session/SessionFolder.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norvale {

class AppDelegate {
public:
    // Who asks to quit. Only the user can be asked about a running export; a signal or the
    // session manager may come when nobody is there, so they answer "Quit".
    enum class QuitSource { user, signal, sessionManager };
    enum class MenuAction { newRecording, togglePause, other };
    struct MenuValidation {
        bool enabled = true;
        std::optional<QString> title;   // none: the item keeps its title
        friend bool operator==(const MenuValidation&, const MenuValidation&) = default;
    };
    // What quitting needs of the platform.
    struct Platform {
        // Brings the application to the front before it asks the user something.
        std::function<void()> activate = [] {};
        // Asks "Stop exporting and quit?"; true for "Quit".
        std::function<bool()> confirmQuitDuringExport;
        // Ends the event loop with status 0; runs once.
        std::function<void()> exit;
        // Lets the queued session writes finish, at most the given time; false when some did not.
        std::function<bool(std::chrono::milliseconds)> drainWriters;
    };

    static constexpr std::chrono::milliseconds kWriterDrainLimit{5000};
    static inline const QString kQuitAlertMessage = QStringLiteral("Stop exporting and quit?");
    static inline const QString kQuitAlertInformativeText =
        QStringLiteral("The video being exported won’t be saved. Your recordings are kept.");
    static inline const QString kQuitButton = QStringLiteral("Quit");
    static inline const QString kCancelButton = QStringLiteral("Cancel");
    static inline const QString kPauseRecordingTitle = QStringLiteral("Pause Recording");
    static inline const QString kResumeRecordingTitle = QStringLiteral("Resume Recording");

    explicit AppDelegate(Platform platform);
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    const std::shared_ptr<AppCoordinator>& coordinator() const { return m_coordinator; }
    // The end of the object graph; `controlBarModel` outlives the delegate.
    void setCoordinator(std::shared_ptr<AppCoordinator> coordinator, ControlBarModel& controlBarModel);
    // Lets go of the coordinator before the graph that owns its collaborators goes away.
    void releaseCoordinator() { m_coordinator.reset(); }
    const std::vector<ExternalCommand>& pendingCommands() const { return m_pendingCommands; }
    bool isTerminating() const { return m_isTerminating; }

    // The start-up task: the coordinator's launch, then the queued commands in arrival order,
    // then `announceRecovered` with the recovered sessions.
    QCoro::Task<> runStartUp(std::function<QCoro::Task<>(std::vector<SessionFolder>)> announceRecovered);

    void openURLs(const QList<QUrl>& urls);
    void handleReopen();
    // The one path of every request to quit. A second request while a take is being finalised
    // for quitting changes nothing.
    void requestTermination(QuitSource source);

    // Main-menu, status-item and Open Recent actions; nothing without a coordinator.
    void newRecording();
    void togglePause();
    void showSettings();
    void showRecordings();
    // Ends a running take and opens its editor; nothing in any other state.
    void stopRecording();
    void open(const SessionFolder& folder);
    MenuValidation validate(MenuAction action) const;
    // The application's answers at the end of every window's menu chain: New Recording and
    // Pause Recording (validated as validate() says), Settings…, Recordings and Quit, which asks
    // requestTermination() as the user. The delegate outlives the commands.
    MenuCommands menuCommands();

private:
    void perform(ExternalCommand command);
    static QCoro::Task<> terminateAfterTake(AppDelegate* self, std::shared_ptr<AppCoordinator> coordinator);
    void terminateNow();

    const Platform m_platform;
    std::shared_ptr<AppCoordinator> m_coordinator;
    ControlBarModel* m_controlBarModel = nullptr;   // not owned; outlives this
    std::vector<ExternalCommand> m_pendingCommands;
    bool m_isTerminating = false;
    bool m_hasExited = false;
};

}  // namespace norvale
