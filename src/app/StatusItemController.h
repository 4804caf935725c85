#pragma once
// The application's status item: an icon that tells whether a take is idle, running, paused or
// being saved, the elapsed time, a menu while no take runs (New Recording, the recent
// recordings, Settings…, Quit Norvale) and click-to-stop while one does. Follows the control
// bar's model and the recordings library and reports every user action through its callbacks.
// Owns its menus and its view. GUI thread only.
//
//   StatusItemController status({controlBarModel, library});   // the desktop's tray or panel
//   status.onNewRecording = [&] { coordinator->newRecording(); };

#include "app/HotkeyPausingMenuDelegate.h"
#include "app/StatusItemMode.h"
#include "app/StatusItemView.h"
#include "platform/core/Scheduler.h"
#include "session/SessionFolder.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class QAction;
class QMenu;

namespace norvale {

class ControlBarModel;
class RecordingLibrary;
namespace platform {
class GlobalShortcuts;
}

class StatusItemController final : public QObject {
    Q_OBJECT
public:
    static constexpr size_t kRecentRows = 10;
    static constexpr int kThumbnailHeight = 32;   // points

    struct Dependencies {
        ControlBarModel& model;       // not owned; outlives this
        RecordingLibrary& library;    // not owned; outlives this
        // Not owned; null: the process's shortcut facility.
        platform::GlobalShortcuts* shortcuts = nullptr;
        // Not owned; null: the GUI thread's real-time scheduler. Its clock is the host clock.
        platform::Scheduler* scheduler = nullptr;
        // Null: the desktop's status item (the tray, or a floating panel while no tray runs).
        std::unique_ptr<StatusItemView> view = nullptr;
        // The updater's "Check for Updates…" item, or null; not owned.
        QAction* checkForUpdatesItem = nullptr;
    };

    // Which of the windows its items open the application has; an item that would open a
    // missing one stays disabled.
    struct Windows {
        bool settings = true;     // "Settings…"
        bool editor = true;       // the recent recordings' rows
        bool recordings = true;   // "All Recordings…"
        friend bool operator==(const Windows&, const Windows&) = default;
    };

    explicit StatusItemController(Dependencies dependencies);
    ~StatusItemController() override;

    // All do nothing until set.
    std::function<void()> onNewRecording = [] {};
    std::function<void()> onStop = [] {};
    std::function<void()> onOpenSettings = [] {};
    std::function<void()> onQuit = [] {};
    std::function<void(const SessionFolder&)> onOpenSession = [](const SessionFolder&) {};
    std::function<void()> onShowRecordings = [] {};

    // Menu actions.
    void newRecording() { onNewRecording(); }
    // Calls onStop while a take runs (recording or paused); nothing otherwise.
    void stopRecording();
    // The row's index into recentFolders(); out of range does nothing.
    void openRecent(int index);

    QMenu* menu() const { return m_menu.get(); }
    QAction* newRecordingItem() const { return m_newRecordingItem; }
    QMenu* recentMenu() const { return m_recentMenu; }
    const std::vector<SessionFolder>& recentFolders() const { return m_recentFolders; }
    const std::optional<StatusItemMode>& mode() const { return m_mode; }
    const StatusItemAppearance& appearance() const { return m_appearance; }
    bool isHotkeyPausedForMenu() const { return !m_hotkeyPausing.released().empty(); }
    StatusItemView& view() const { return *m_view; }

    const Windows& windows() const { return m_windows; }
    void setWindows(const Windows& windows);

    // Shows the mode; an equal mode changes nothing (a running elapsed-time tick goes on).
    void apply(const StatusItemMode& mode);
    // Rebuilds the recent-recordings submenu from the library (done before it shows).
    void rebuildRecentMenu();

    // The texts of the elapsed time, for `seconds` in the given locale.
    static StatusItemAppearance recordingAppearance(double seconds, const QLocale& locale);
    static StatusItemAppearance appearance(const StatusItemMode& mode, const QLocale& locale);

private:
    void buildMenu(QAction* checkForUpdatesItem);
    void showElapsed();
    void menuWillOpen();
    void menuDidClose();
    void cancelThumbnailLoads();

    ControlBarModel& m_model;
    RecordingLibrary& m_library;
    platform::GlobalShortcuts& m_shortcuts;   // not owned; outlives this
    platform::Scheduler& m_scheduler;          // not owned; outlives this
    const std::unique_ptr<StatusItemView> m_view;
    HotkeyPausingMenuDelegate m_hotkeyPausing;   // "toggleRecording" alone
    const std::unique_ptr<QMenu> m_menu;
    QAction* m_newRecordingItem = nullptr;       // owned by m_menu
    QAction* m_settingsItem = nullptr;           // owned by m_menu
    Windows m_windows;
    QMenu* m_recentMenu = nullptr;               // owned by m_menu
    std::vector<SessionFolder> m_recentFolders;
    std::vector<std::stop_source> m_thumbnailLoads;
    std::optional<StatusItemMode> m_mode;
    StatusItemAppearance m_appearance;
    platform::TimerHandle m_elapsedClock;        // valid only in recording mode with a clock
};

}  // namespace norvale
