#pragma once
// The editor window as the window registry keeps it: the editor's controller with the
// application's menu bar installed (its File menu's Export… and Export Frame… items are the
// toolbar's), the editor's menu commands answered in the menus' responder chain (undo and redo on
// the window's own undo manager), and the registry's callbacks handed on. GUI thread only.

#include "app/ManagedWindow.h"
#include "app/MenuResponder.h"
#include "editor_ui/EditorWindow.h"

#include <memory>

namespace norvale {

class MainMenu;

class EditorWindowHost final : public ManagedEditorWindow, public MenuResponder {
public:
    // `menus` is not owned and outlives the host; null: no menu bar.
    EditorWindowHost(const SessionFolder& folder, EditorWindowServices services, MainMenu* menus);
    ~EditorWindowHost() override;

    QWidget* window() override;
    SessionFolder folder() const override;
    bool hasActiveExport() const override;
    QCoro::Task<void> cancelExport() override;
    void setRecordingTitle(std::optional<std::string> title) override;

    bool responds(MenuCommand command) const override;
    bool validate(MenuCommand command, QAction& item) override;
    void perform(MenuCommand command) override;

    EditorWindowController& controller() { return *m_controller; }

private:
    const std::unique_ptr<EditorWindowController> m_controller;
};

}  // namespace norvale
