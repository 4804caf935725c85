#pragma once
// The settings window as the application makes it, on the test display: through the window
// registry, over settings kept in a temporary file, scripted privacy access, a recordings folder
// in a temporary home, the global shortcuts, a fake camera backend and the test sound server.
// Helpers drive it with xdotool and read it back with xwininfo and screenshots.

#include "app/AppWindows.h"
#include "app/CaptureDeviceWatch.h"
#include "app/MainMenu.h"
#include "app/Permissions.h"
#include "app/SettingsWindowHost.h"
#include "library/FolderChooser.h"
#include "library/RecordingsFolder.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/GlobalShortcuts.h"
#include "platform/camera/support/FakeCameraBackend.h"
#include "session/AppSettings.h"
#include "settings/SettingsWindowController.h"
#include "support/WindowDriver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QRect>
#include <QTemporaryDir>

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>

namespace norvale::testing {

// Answers folder choices from a queue; an empty queue cancels.
class QueuedChooser final : public FolderChooser {
public:
    QCoro::Task<std::optional<std::filesystem::path>> chooseFolder(FolderChoiceRequest) override;
    std::deque<std::optional<std::filesystem::path>> answers;
};

// An editor window that only holds its session folder open.
class StandInEditor final : public ManagedEditorWindow {
public:
    explicit StandInEditor(SessionFolder folder) : m_folder(std::move(folder)) {}
    QWidget* window() override { return nullptr; }
    void showWindow() override {}
    SessionFolder folder() const override { return m_folder; }
    bool hasActiveExport() const override { return false; }
    QCoro::Task<void> cancelExport() override { co_return; }
    void setRecordingTitle(std::optional<std::string>) override {}

private:
    SessionFolder m_folder;
};

class SettingsWindowHarness {
public:
    static constexpr const char* kCameraID = "fake-camera-1";
    static constexpr const char* kCameraName = "Fake Camera";

    // Settings kept in `settingsFile` (a new file in the temporary home by default).
    explicit SettingsWindowHarness(std::optional<std::filesystem::path> settingsFile = std::nullopt);
    ~SettingsWindowHarness();

    // Opens (or brings forward) the window through the registry and waits until it is on screen.
    void show(std::optional<SettingsPane> pane = std::nullopt);
    void close();
    SettingsWindowController& controller();
    QWidget* window();

    std::filesystem::path home() const { return m_home.path().toStdString(); }

    QTemporaryDir m_home;
    std::filesystem::path settingsFile;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<AppSettings> settings;
    platform::UserDefaults permissionDefaults;
    std::unique_ptr<Permissions> permissions;
    QueuedChooser chooser;
    std::unique_ptr<RecordingsFolder> recordingsFolder;
    std::unique_ptr<platform::GlobalShortcuts> shortcuts;
    platform::FakeAccessibilityPrefs prefs;
    platform::NotificationCenter center;
    QTemporaryDir noCameraNodes;
    std::unique_ptr<CaptureDeviceWatch> watch;
    std::shared_ptr<FakeCameraBackend> camera = std::make_shared<FakeCameraBackend>();
    SessionCameraPreviewing* preview = nullptr;   // owned by the window's preview model
    // The application's menus; "Settings…" counts its calls.
    QMenu openRecent{QStringLiteral("Open Recent")};
    MenuCommands appCommands;
    int settingsCommands = 0;
    std::unique_ptr<MainMenu> menus;
    std::unique_ptr<AppWindows> windows;
};

// Driving and reading the real window (with support/WindowDriver.h).
// Waits until the window's frame on the X server matches its fitted size and stays put.
bool waitUntilFitted(SettingsWindowController& controller);
void click(QWidget* widget);
// Clicks a check box on its box, where a click toggles it.
void clickToggle(QCheckBox* toggle);
// Moves the window's frame with the window manager and returns where it settled.
WindowFrame moveWindow(QWidget* window, int x, int y);
// Opens the picker and clicks the entry, as a user does.
bool chooseEntry(QComboBox* picker, int index);
// The picture of the widget's rectangle as the screen shows it.
QImage grabWidget(QWidget* widget, QRect rect = {});

}  // namespace norvale::testing
