#pragma once
// The settings window as the window registry keeps it: the settings subsystem's controller made
// over the application's permissions (with their access rows) and the launcher check, handing
// the registry's camera test and preview stop on to the window's preview. GUI thread only.

#include "app/LauncherExtension.h"
#include "app/ManagedWindow.h"
#include "app/Permissions.h"
#include "settings/SettingsShell.h"
#include "settings/SettingsWindowController.h"

#include <memory>

namespace norvale {

class MainMenu;

// The shell's side of the settings window over the permissions model and the launcher check.
class AppSettingsShell final : public SettingsShell {
    Q_OBJECT
public:
    // `permissions` is not owned and outlives the shell.
    AppSettingsShell(Permissions& permissions, std::unique_ptr<LauncherExtension> launcher, QObject* parent = nullptr);

    bool isAccessGranted(Access access) const override;
    QWidget* makeAccessRow(Access access, QWidget* parent) override;
    bool isLauncherInstalled() const override { return m_launcher->isLauncherInstalled(); }
    void refreshLauncher() override { m_launcher->refresh(); }
    void openLauncherStorePage() override { m_launcher->openStorePage(); }
    void installMenuBar(QWidget* window) override;

    // The menus the settings window gets its bar from; set before the window is made. Not
    // owned; outlives the shell.
    void setMainMenu(MainMenu* menus) { m_menus = menus; }

private:
    Permissions& m_permissions;   // not owned; outlives this
    const std::unique_ptr<LauncherExtension> m_launcher;
    MainMenu* m_menus = nullptr;   // not owned
};

class SettingsWindowHost final : public ManagedSettingsWindow {
public:
    // `services.shell` is replaced by `shell`, which the host keeps.
    SettingsWindowHost(std::unique_ptr<AppSettingsShell> shell, SettingsWindowController::Services services,
                       std::function<std::vector<SessionFolder>()> sessionsInUse);
    ~SettingsWindowHost() override;

    QWidget* window() override;
    void showWindow() override;
    void selectPane(SettingsPane pane) override;
    void setMayStartCamera(std::function<bool()> mayStartCamera) override;
    QCoro::Task<> stopCameraPreview() override;

    SettingsWindowController& controller() { return *m_controller; }

private:
    const std::unique_ptr<AppSettingsShell> m_shell;
    std::unique_ptr<SettingsWindowController> m_controller;
};

}  // namespace norvale
