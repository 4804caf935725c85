/*
 * Wires the recordings window to the application. The constructor fills in the model's actions,
 * gives the model to the controller and makes the host the window's menu responder; menu commands
 * then reach the controller through validate and perform. The open action is set in showWindow, so
 * the window has to be shown through the host before a recording can be opened from it.
 */
#include "app/RecordingsWindowHost.h"

#include "app/MainMenu.h"
#include "library/RecordingsWindow.h"
#include "platform/desktop/Workspace.h"

namespace norvale {

RecordingsWindowHost::RecordingsWindowHost(Services s)
    : m_opener(std::make_unique<ExportedVideoOpener>(*s.settings, *s.workspace)) {
    auto model = std::make_unique<RecordingsWindowModel>(*s.library, std::move(s.deleter));
    // An empty function is not passed on, so the model keeps what it has for this action; the same
    // goes for didRename.
    if (s.sessionsInUse) model->actions.sessionsInUse = std::move(s.sessionsInUse);
    if (s.didRename) model->actions.didRename = std::move(s.didRename);
    // The raw pointer stays valid for the controller's lifetime, because m_opener is declared
    // before m_controller and so destroyed after it.
    ExportedVideoOpener* opener = m_opener.get();
    model->actions.openExport = [opener](const RecordingSummary& recording) { return opener->openLastExport(recording); };
    platform::Workspace* workspace = s.workspace;
    model->actions.showInFinder = [workspace](const std::vector<SessionFolder>& folders) {
        for (const SessionFolder& folder : folders)
            workspace->revealInFileManager(QString::fromStdString(folder.url.string()));
    };
    m_controller = std::make_unique<RecordingsWindowController>(
        std::move(model), RecordingsWindowController::Services{s.defaults, std::move(s.shortcutText)});
    // The host's onClose is read when the window closes, so it may be set after construction.
    m_controller->onClose = [this] {
        if (onClose) onClose();
    };
    setMenuResponder(m_controller->window(), this);
    if (s.menus) s.menus->install(m_controller->window());
}

// The window still exists here, as members are destroyed after this body; it must not keep a
// pointer to a host that is gone.
RecordingsWindowHost::~RecordingsWindowHost() { setMenuResponder(m_controller->window(), nullptr); }

QWidget* RecordingsWindowHost::window() { return m_controller->window(); }

void RecordingsWindowHost::showWindow() {
    RecordingsWindowModel& model = m_controller->model();
    model.actions.open = [this](const SessionFolder& folder) {
        if (onOpen) onOpen(folder);
    };
    m_controller->showWindow();
}

// Keep these four commands in step with the cases below: one added only here would validate as
// enabled and then do nothing.
bool RecordingsWindowHost::responds(MenuCommand c) const {
    return c == MenuCommand::renameRecording || c == MenuCommand::showInFileManager ||
           c == MenuCommand::openExportedVideo || c == MenuCommand::deleteSelection;
}

bool RecordingsWindowHost::validate(MenuCommand c, QAction&) {
    switch (c) {
    case MenuCommand::renameRecording: return m_controller->canRenameRecording();
    case MenuCommand::showInFileManager: return m_controller->canShowInFileManager();
    case MenuCommand::openExportedVideo: return m_controller->canOpenExportedVideo();
    case MenuCommand::deleteSelection: return m_controller->canDeleteRecordings();
    default: return true;
    }
}

void RecordingsWindowHost::perform(MenuCommand c) {
    switch (c) {
    case MenuCommand::renameRecording: m_controller->renameRecording(); break;
    case MenuCommand::showInFileManager: m_controller->showInFileManager(); break;
    case MenuCommand::openExportedVideo: m_controller->openExportedVideo(); break;
    case MenuCommand::deleteSelection: m_controller->deleteRecordings(); break;
    default: break;
    }
}

}  // namespace norvale
