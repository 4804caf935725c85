#pragma once
// The application's long-lived objects, made and connected once the event loop runs: settings,
// privacy access, the watch of capture devices coming and going, the shared models, the source
// catalogue, the camera and microphone, the recordings library, the presenters of a take (the
// control bar among them), the window registry, the take coordinator, the menus for the
// windows, the status item and the global shortcuts. It owns everything it makes and hands the
// coordinator to the AppDelegate, whose entry points then reach it. GUI thread only.

#include "app/AppDelegate.h"

#include <QObject>

#include <functional>
#include <memory>

namespace norvale {

class AppWindows;
class CameraBubbleController;
class CaptureDeviceWatch;
class CameraCapture;
class ControlBarController;
class ControlBarModel;
class CountdownController;
class LiveInputs;
class MainMenu;
class MenuCommands;
class OpenRecentMenu;
class Permissions;
class PickerModel;
class PickerWindowFactory;
class RecordingLibrary;
class RecordingOutlineController;
class RecordingThumbnails;
class RecordingsFolder;
class RecoveryNotifications;
class SourceCatalog;
class SourcePickerController;
class SpaceRejoiner;
class StatusItemController;
class FolderDialogChooser;
class Updater;
namespace platform {
class AccessibilityPrefs;
class ActiveWindow;
class Announcer;
class Beeper;
class CameraBackend;
class GlobalShortcuts;
class PointerSource;
class Workspace;
class X11ShareableContent;
}  // namespace platform

class LiveAppGraph final : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // Around a relaunch for privacy access: let go of the single-instance socket before it,
        // take it back after a failed one.
        std::function<void()> releaseInstance;
        std::function<void()> reclaimInstance;
    };

    // `delegate` outlives the graph; it is given the coordinator at the end of build().
    LiveAppGraph(AppDelegate& delegate, Hooks hooks);
    ~LiveAppGraph() override;

    // Makes and connects everything, then starts the start-up task.
    void build();

    RecoveryNotifications& recoveryNotifications() { return *m_recoveryNotifications; }
    RecordingLibrary* library() const { return m_library.get(); }
    ControlBarModel* controlBarModel() const { return m_controlBarModel.get(); }
    PickerModel* pickerModel() const { return m_pickerModel.get(); }
    AppWindows* windows() const { return m_windows.get(); }
    ControlBarController* controlBar() const { return m_controlBar.get(); }
    OpenRecentMenu* openRecentMenu() const { return m_openRecentMenu.get(); }
    // Installs the menu bar on a window of the application (the editor, recordings and settings).
    MainMenu* mainMenu() const { return m_mainMenu.get(); }
    StatusItemController* statusItem() const { return m_statusItem.get(); }

private:
    void startUp();

    AppDelegate& m_delegate;   // not owned; outlives this
    const Hooks m_hooks;
    std::unique_ptr<RecoveryNotifications> m_recoveryNotifications;
    std::shared_ptr<platform::X11ShareableContent> m_content;
    std::unique_ptr<SpaceRejoiner> m_spaceRejoiner;
    std::unique_ptr<FolderDialogChooser> m_folderChooser;
    std::unique_ptr<RecordingsFolder> m_recordingsFolder;
    std::shared_ptr<platform::CameraBackend> m_cameraBackend;
    std::unique_ptr<CaptureDeviceWatch> m_deviceWatch;
    std::unique_ptr<Permissions> m_permissions;
    std::unique_ptr<PickerModel> m_pickerModel;
    std::unique_ptr<ControlBarModel> m_controlBarModel;
    std::unique_ptr<SourceCatalog> m_catalog;
    std::shared_ptr<CameraCapture> m_camera;
    std::unique_ptr<RecordingThumbnails> m_thumbnails;
    std::unique_ptr<RecordingLibrary> m_library;
    std::unique_ptr<platform::AccessibilityPrefs> m_accessibility;
    std::unique_ptr<platform::Beeper> m_beeper;
    std::unique_ptr<platform::Announcer> m_announcer;
    std::shared_ptr<platform::ActiveWindow> m_activeWindow;
    std::unique_ptr<platform::PointerSource> m_pointer;
    std::unique_ptr<PickerWindowFactory> m_pickerViews;
    std::shared_ptr<SourcePickerController> m_picker;
    std::shared_ptr<CountdownController> m_countdown;
    std::shared_ptr<CameraBubbleController> m_bubble;
    std::shared_ptr<RecordingOutlineController> m_outline;
    std::shared_ptr<ControlBarController> m_controlBar;
    std::shared_ptr<AppWindows> m_windows;
    std::shared_ptr<LiveInputs> m_inputs;
    std::shared_ptr<AppCoordinator> m_coordinator;
    std::unique_ptr<platform::Workspace> m_workspace;
    std::unique_ptr<OpenRecentMenu> m_openRecentMenu;
    std::unique_ptr<Updater> m_updater;   // none: this build does not update itself
    std::unique_ptr<MenuCommands> m_menuCommands;
    std::unique_ptr<MainMenu> m_mainMenu;
    std::unique_ptr<StatusItemController> m_statusItem;
};

}  // namespace norvale
