#pragma once
// The recordings window as the window registry keeps it: the library's window controller over
// its model, with the shell's actions filled in (opening a recording, the sessions open in
// editors, telling an editor of a new title, opening the exported video, revealing folders),
// the application's menu bar installed, and the window's recording commands answered in the
// menus' responder chain. GUI thread only.

#include "app/ManagedWindow.h"
#include "app/MenuResponder.h"
#include "export/ExportedVideoOpener.h"
#include "library/RecordingsWindowController.h"

#include <functional>
#include <memory>
#include <vector>

namespace norvale {

class AppSettings;
class MainMenu;
class RecordingLibrary;
namespace platform {
class UserDefaults;
class Workspace;
}

class RecordingsWindowHost final : public ManagedRecordingsWindow, public MenuResponder {
public:
    struct Services {
        RecordingLibrary* library = nullptr;          // not owned; outlives the host
        AppSettings* settings = nullptr;              // not owned; the export folder
        platform::Workspace* workspace = nullptr;     // not owned; reveal and open
        platform::UserDefaults* defaults = nullptr;   // not owned; the window's frame
        MainMenu* menus = nullptr;                    // not owned; none: no menu bar
        // The sessions open in editor windows, and an editor told of its recording's new title.
        std::function<std::vector<SessionFolder>()> sessionsInUse;
        std::function<void(const SessionFolder&, const SessionManifest&)> didRename;
        // The start/stop shortcut's text; none: the process's shortcuts.
        std::function<QString()> shortcutText;
        // The deletion of chosen sessions; none: the library's own.
        RecordingsWindowModel::Deleter deleter;
    };

    explicit RecordingsWindowHost(Services services);
    ~RecordingsWindowHost() override;

    QWidget* window() override;
    void showWindow() override;

    bool responds(MenuCommand command) const override;
    bool validate(MenuCommand command, QAction& item) override;
    void perform(MenuCommand command) override;

    RecordingsWindowController& controller() { return *m_controller; }

private:
    const std::unique_ptr<ExportedVideoOpener> m_opener;
    std::unique_ptr<RecordingsWindowController> m_controller;
};

}  // namespace norvale
