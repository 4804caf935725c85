#pragma once
// The settings window and everything its panes share: the device list, the camera preview, the
// export folder row, the storage model and the launcher check (through the shell). Made once on first use and kept for
// the life of the process; closing hides the window and the next show presents the same window
// on the same tab. Every show of a hidden window refreshes the models and fits the window to the
// selected pane; the first show centres it only when no position was saved under "Settings".
// GUI thread only.

#include "audio/DeviceList.h"
#include "settings/CameraPreviewing.h"

#include <QObject>
#include <QPoint>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace norvale {

namespace platform {
class AccessibilityPrefs;
class GlobalShortcuts;
class NotificationCenter;
class UserDefaults;
}  // namespace platform

class AppSettings;
class AudioSettingsPane;
class CameraSettingsPane;
class ExportFolderModel;
class ExportSettingsPane;
class FolderChooser;
class RecordingSettingsPane;
class RecordingsFolder;
class SettingsCameraPreview;
class SettingsShell;
class SettingsTabs;
class SettingsWindow;
class StorageSettingsModel;
class StorageSettingsPane;

class SettingsWindowController final : public QObject {
    Q_OBJECT
public:
    // The defaults key under which the window's position is kept.
    static constexpr const char* kFrameKey = "Settings";

    // What the window is made with. Pointers are not owned and outlive the controller.
    struct Services {
        AppSettings* settings = nullptr;
        SettingsShell* shell = nullptr;
        RecordingsFolder* recordingsFolder = nullptr;
        platform::GlobalShortcuts* shortcuts = nullptr;
        platform::AccessibilityPrefs* prefs = nullptr;
        platform::UserDefaults* defaults = nullptr;   // where the window's position is kept
        DeviceList::ListCameras listCameras;
        DeviceList::ListMicrophones listMicrophones;
        platform::NotificationCenter* center = nullptr;   // none: the default center
        std::unique_ptr<CameraPreviewing> camera;
        // Shows a folder in the file manager; none: the desktop's file manager.
        std::function<void(const std::filesystem::path&)> reveal;
        FolderChooser* chooser = nullptr;   // for the export folder; none: the Qt folder dialog
    };

    explicit SettingsWindowController(Services services, QObject* parent = nullptr);
    ~SettingsWindowController() override;

    SettingsWindow* window() const { return m_window; }
    SettingsTabs& tabs() const { return *m_tabs; }
    DeviceList& devices() const { return *m_devices; }
    SettingsCameraPreview& cameraPreview() const { return *m_cameraPreview; }
    StorageSettingsModel& storage() const { return *m_storage; }
    ExportFolderModel& exportFolder() const { return *m_exportFolder; }
    bool needsCentering() const { return m_needsCentering; }

    RecordingSettingsPane* recordingPane() const { return m_recordingPane; }
    CameraSettingsPane* cameraPane() const { return m_cameraPane; }
    AudioSettingsPane* audioPane() const { return m_audioPane; }
    ExportSettingsPane* exportPane() const { return m_exportPane; }
    StorageSettingsPane* storagePane() const { return m_storagePane; }

    // Refreshes and fits a hidden window before showing it; then shows, raises and activates.
    void showWindow();
    void refreshModels();

    // Called after the window closed.
    std::function<void()> onClose;

private:
    void windowDidBecomeKey();
    void windowWillClose();
    void saveFrame();
    bool restoreFrame();

    const Services m_services;
    SettingsWindow* m_window = nullptr;   // owned; deleted with the controller
    SettingsTabs* m_tabs = nullptr;       // in m_window
    std::unique_ptr<DeviceList> m_devices;
    std::unique_ptr<SettingsCameraPreview> m_cameraPreview;
    std::unique_ptr<StorageSettingsModel> m_storage;
    std::unique_ptr<FolderChooser> m_ownChooser;
    std::unique_ptr<ExportFolderModel> m_exportFolder;
    RecordingSettingsPane* m_recordingPane = nullptr;
    CameraSettingsPane* m_cameraPane = nullptr;
    AudioSettingsPane* m_audioPane = nullptr;
    ExportSettingsPane* m_exportPane = nullptr;
    StorageSettingsPane* m_storagePane = nullptr;
    bool m_needsCentering = true;
    bool m_shownBefore = false;
    std::optional<QPoint> m_restoredPosition;   // the saved place, asked for again at the first show
};

}  // namespace norvale
