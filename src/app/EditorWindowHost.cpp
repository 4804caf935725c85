/*
 * Joins one editor controller to the window registry and to the menus. The constructor hooks the
 * controller's callbacks, registers the host as the window's menu responder and, when given menus,
 * shares two menu items with the toolbar. Menu commands then pass through responds, validate and
 * perform, which end in calls on the controller or its undo manager. The remaining methods forward
 * to the controller or its model.
 */
#include "app/EditorWindowHost.h"

#include "app/MainMenu.h"
#include "platform/core/FreedMemory.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace norvale {

EditorWindowHost::EditorWindowHost(const SessionFolder& folder, EditorWindowServices services, MainMenu* menus)
    : m_controller(std::make_unique<EditorWindowController>(folder, std::move(services))) {
    EditorWindow* window = m_controller->window();
    // The window keeps this host as its responder until the destructor clears it.
    setMenuResponder(window, this);
    // Reads onClose when the window closes, not now: the registry assigns it after this
    // constructor has returned. The same holds for onSessionChange below.
    m_controller->onClose = [this] {
        if (onClose) onClose();
    };
    m_controller->model().onSessionChange = [this] {
        if (onSessionChange) onSessionChange();
    };
    // Without menus the controller is never given toolbar items here.
    if (!menus) return;
    QMenuBar* bar = menus->install(window);
    QAction* exportItem = nullptr;
    QAction* exportFrameItem = nullptr;
    // findChildren searches recursively, so submenus are looked through as well.
    for (QMenu* menu : bar->findChildren<QMenu*>()) {
        bool hasExportItems = false;
        for (QAction* item : menu->actions()) {
            const std::optional<MenuCommand> command = MainMenu::command(item);
            // An item that carries no command yields an empty optional, which equals neither
            // command.
            if (command == MenuCommand::exportRecording) exportItem = item;
            if (command == MenuCommand::exportFrame) exportFrameItem = item;
            hasExportItems = hasExportItems || command == MenuCommand::exportRecording;
        }
        // A closed menu turns its items back on for their shortcuts; the toolbar shares these two
        // and keeps the model's word.
        if (hasExportItems)
            QObject::connect(menu, &QMenu::aboutToHide, m_controller.get(), [controller = m_controller.get()] {
                controller->updateToolbarItems();
            });
    }
    // Either pointer is still null when the menu bar had no item for that command.
    m_controller->setToolbarItems(exportItem, exportFrameItem);
}

EditorWindowHost::~EditorWindowHost() {
    // The controller is a member and so still exists in this body. The responder is cleared now
    // because it points to this host, which is about to go.
    if (QWidget* w = m_controller->window()) setMenuResponder(w, nullptr);
    // The editor's decoded frames, caches and players go with the controller, right after this.
    platform::FreedMemory::giveBack();
}

QWidget* EditorWindowHost::window() { return m_controller->window(); }
SessionFolder EditorWindowHost::folder() const { return m_controller->model().folder(); }
bool EditorWindowHost::hasActiveExport() const { return m_controller->hasActiveExport(); }
QCoro::Task<void> EditorWindowHost::cancelExport() { return m_controller->cancelExport(); }

void EditorWindowHost::setRecordingTitle(std::optional<std::string> title) {
    // The cast gives both branches one type; no title is passed on as no title, not as an empty
    // string.
    m_controller->model().setTitle(title ? std::optional<QString>(QString::fromStdString(*title)) : std::nullopt);
}

// These are the commands that perform carries out; a command added there must be listed here and
// given its condition in validate.
bool EditorWindowHost::responds(MenuCommand command) const {
    switch (command) {
    case MenuCommand::exportRecording:
    case MenuCommand::exportFrame:
    case MenuCommand::undo:
    case MenuCommand::redo:
    case MenuCommand::cut:
    case MenuCommand::deleteSelection:
    case MenuCommand::zoomTimelineIn:
    case MenuCommand::zoomTimelineOut:
    case MenuCommand::zoomTimelineToFit: return true;
    default: return false;
    }
}

// Answers whether the item is enabled. For undo and redo it also rewrites the item's text, so the
// title names what the undo manager would act on now.
bool EditorWindowHost::validate(MenuCommand command, QAction& item) {
    EditorWindowController& c = *m_controller;
    platform::UndoManager& undo = c.undoManager();
    switch (command) {
    case MenuCommand::exportRecording:
    case MenuCommand::exportFrame: return c.canExport();
    case MenuCommand::undo: item.setText(undo.undoMenuItemTitle()); return undo.canUndo();
    case MenuCommand::redo: item.setText(undo.redoMenuItemTitle()); return undo.canRedo();
    case MenuCommand::cut: return c.canCut();
    case MenuCommand::deleteSelection: return c.canDelete();
    case MenuCommand::zoomTimelineIn: return c.canZoomTimelineIn();
    case MenuCommand::zoomTimelineOut:
    // Fitting the timeline shares the condition of zooming out: when there is no further out to
    // go, both are disabled.
    case MenuCommand::zoomTimelineToFit: return c.canZoomTimelineOut();
    default: return true;
    }
}

// Does not ask validate again; the commands that responds declines do nothing here.
void EditorWindowHost::perform(MenuCommand command) {
    EditorWindowController& c = *m_controller;
    switch (command) {
    case MenuCommand::exportRecording: c.exportRecording(); break;
    case MenuCommand::exportFrame: c.exportFrame(); break;
    case MenuCommand::undo: c.undoManager().undo(); break;
    case MenuCommand::redo: c.undoManager().redo(); break;
    case MenuCommand::cut: c.cut(); break;
    case MenuCommand::deleteSelection: c.deleteSelection(); break;
    case MenuCommand::zoomTimelineIn: c.zoomTimelineIn(); break;
    case MenuCommand::zoomTimelineOut: c.zoomTimelineOut(); break;
    case MenuCommand::zoomTimelineToFit: c.zoomTimelineToFit(); break;
    default: break;
    }
}

}  // namespace norvale
