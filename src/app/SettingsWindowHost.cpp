/*
 * Connects the settings window to the application's permissions, launcher check and menus. The
 * shell answers the window's questions and passes changes on as its own signals, while the host
 * owns both shell and controller and forwards the registry's calls to the controller.
 */
#include "app/SettingsWindowHost.h"

#include "app/AccessRow.h"
#include "app/MainMenu.h"
#include "settings/SettingsCameraPreview.h"
#include "settings/SettingsTabs.h"
#include "settings/SettingsWindow.h"
#include "settings/StorageSettingsModel.h"

namespace norvale {

namespace {
// Whatever is not the camera counts as the microphone, so a new Access value needs its own case
// here.
Permissions::Kind kindOf(SettingsShell::Access access) {
    return access == SettingsShell::Access::camera ? Permissions::Kind::camera : Permissions::Kind::microphone;
}
}  // namespace

AppSettingsShell::AppSettingsShell(Permissions& permissions, std::unique_ptr<LauncherExtension> launcher, QObject* parent)
    : SettingsShell(parent), m_permissions(permissions), m_launcher(std::move(launcher)) {
    // Both permissions feed the one accessChanged signal.
    connect(&m_permissions, &Permissions::cameraChanged, this, &SettingsShell::accessChanged);
    connect(&m_permissions, &Permissions::microphoneChanged, this, &SettingsShell::accessChanged);
    connect(m_launcher.get(), &LauncherExtension::isLauncherInstalledChanged, this, &SettingsShell::launcherChanged);
}

bool AppSettingsShell::isAccessGranted(Access access) const {
    return m_permissions.status(kindOf(access)) == Permissions::Status::granted;
}

QWidget* AppSettingsShell::makeAccessRow(Access access, QWidget* parent) {
    return new AccessRow(kindOf(access), m_permissions, parent);
}

void AppSettingsShell::installMenuBar(QWidget* window) {
    // Without menus set, the window gets no menu bar.
    if (m_menus) m_menus->install(window);
}

SettingsWindowHost::SettingsWindowHost(std::unique_ptr<AppSettingsShell> shell, SettingsWindowController::Services services,
                                       std::function<std::vector<SessionFolder>()> sessionsInUse)
    : m_shell(std::move(shell)) {
    // The controller works with a raw pointer to the shell, which m_shell keeps alive: it is
    // declared before m_controller and so destroyed after it.
    services.shell = m_shell.get();
    m_controller = std::make_unique<SettingsWindowController>(std::move(services));
    m_controller->storage().sessionsInUse = std::move(sessionsInUse);
    m_controller->onClose = [this] {
        if (onClose) onClose();
    };
}

SettingsWindowHost::~SettingsWindowHost() = default;

QWidget* SettingsWindowHost::window() { return m_controller->window(); }

void SettingsWindowHost::showWindow() { m_controller->showWindow(); }

void SettingsWindowHost::selectPane(SettingsPane pane) { m_controller->tabs().select(pane); }

void SettingsWindowHost::setMayStartCamera(std::function<bool()> mayStartCamera) {
    // An empty function becomes one that allows the camera, because calling an empty std::function
    // would throw.
    m_controller->cameraPreview().mayStartCamera = mayStartCamera ? std::move(mayStartCamera) : [] { return true; };
}

// The preview's own task is returned, so awaiting it waits for the release.
QCoro::Task<> SettingsWindowHost::stopCameraPreview() { return m_controller->cameraPreview().release(); }

}  // namespace norvale
