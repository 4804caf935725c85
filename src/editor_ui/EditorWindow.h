#pragma once
// The editor's window and its controller. EditorWindowController makes the session's editor
// model (with the export subsystem's services), the window with its toolbar and EditorView,
// keeps the title, the saved frame and the toolbar's state up to date, routes keys to the
// editor's key commands, runs the frame export, saves when the application quits and closes
// the model when the window closes. The application's host hands it the menu bar and asks it
// for the editor's menu commands. GUI thread only.

#include "editor/EditorModel.h"
#include "export/ExportModel.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UndoManager.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QToolBar;

namespace norvale {

namespace platform {
class AccessibilityPrefs;
class Beeper;
class Haptics;
class Scheduler;
class UserDefaults;
class Workspace;
}

class AppSettings;
class EditorView;
class FrameFileChooser;

// The window: hands key presses to its key handler first; Ctrl-modified ones before any shortcut
// of the menus, plain ones once no focused child took them. Nothing reaches the handler while a
// window-modal dialog (the export sheet, a file dialog, an alert) is open on it.
class EditorWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit EditorWindow(QWidget* parent = nullptr);

    // True when the editor took the key.
    std::function<bool(const QKeyEvent&)> keyHandler;
    // Run once the window has accepted a close.
    std::function<void()> onClose;
    // Run when the window moved or was resized.
    std::function<void()> onFrameChange;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The Ctrl-modified key taken on its shortcut override, whose key press then follows.
    std::optional<std::pair<int, Qt::KeyboardModifiers>> m_takenKey;
};

struct EditorWindowServices {
    AppSettings* settings = nullptr;              // not owned; the shared settings
    platform::UserDefaults* defaults = nullptr;   // not owned; the window's frame
    platform::Beeper* beeper = nullptr;           // not owned; refused actions
    platform::Workspace* workspace = nullptr;     // not owned; revealing folders and files
    FrameFileChooser* frameChooser = nullptr;     // not owned; null: the save dialog
    // Not owned; null: the desktop's own (made for this window) and the GUI thread's scheduler.
    platform::AccessibilityPrefs* prefs = nullptr;
    platform::Haptics* haptics = nullptr;
    platform::Scheduler* scheduler = nullptr;
    // Not owned; null: the default center. Carries the application's will-terminate notice.
    platform::NotificationCenter* center = nullptr;
    // The model's seams; their empty export members get the export subsystem's.
    EditorModelSeams seams;
    ExportModelServices exportServices;
    // The preview player; null: the model makes its own.
    std::shared_ptr<PreviewPlayback> playback;
};

class EditorWindowController final : public QObject {
    Q_OBJECT
public:
    static constexpr int64_t kSaveDelayNs = 500'000'000;
    static constexpr int kWidth = 1100;
    static constexpr int kHeight = 760;
    static constexpr int kMinimumWidth = 900;
    static constexpr int kMinimumHeight = 600;
    static constexpr const char* kFrameKey = "Quenmark.Editor";

    EditorWindowController(SessionFolder folder, EditorWindowServices services);
    ~EditorWindowController() override;

    EditorWindow* window() const { return m_window.data(); }
    EditorModel& model() const { return *m_model; }
    platform::UndoManager& undoManager() { return m_undoManager; }
    EditorView* view() const { return m_view; }
    QToolBar* toolbar() const { return m_toolbar; }

    // Run after the window has closed; set by the creator.
    std::function<void()> onClose;

    // The toolbar's two items are the menu's Export… and Export Frame… items, so both share one
    // enabled state. Null items get items of the controller's own.
    void setToolbarItems(QAction* exportItem, QAction* exportFrameItem);
    QAction* exportItem() const { return m_exportItem; }
    QAction* exportFrameItem() const { return m_exportFrameItem; }
    // Sets the toolbar items' enabled state from the model.
    void updateToolbarItems();

    // The title and subtitle as the window shows them ("Title — Subtitle").
    QString title() const;
    QString subtitle() const;
    static QString windowTitle(const QString& title, const QString& subtitle);

    // The editor's commands (each beeps when refused) and whether each is possible now.
    void exportRecording();
    void exportFrame();
    void cut();
    void deleteSelection();
    void zoomTimelineIn();
    void zoomTimelineOut();
    void zoomTimelineToFit();
    bool canExport() const;
    bool canCut() const;
    bool canDelete() const;
    bool canZoomTimelineIn() const;
    bool canZoomTimelineOut() const;

    // The key routing: true when the editor took the key.
    bool handleKey(const QKeyEvent& event);

    // Whether an export of this editor is running, and its cancellation (finished once the
    // export has stopped).
    bool hasActiveExport() const;
    QCoro::Task<void> cancelExport();

    // The frame export in progress, for tests: finished once it has ended.
    bool isExportingFrame() const { return m_frameExports > 0; }

signals:
    // Something that decides which editor commands are possible may have changed.
    void commandsChanged();

private:
    void updateTitle();
    void restoreFrame();
    void saveFrame();
    void windowDidClose();
    void applicationWillTerminate();
    void beep();
    std::filesystem::path frameExportFolder() const;
    static QCoro::Task<> runFrameExport(QPointer<EditorWindowController> self, std::shared_ptr<FrameExporter> exporter);
    void showFrameExportFailure(const QString& description);

    EditorWindowServices m_services;
    std::unique_ptr<platform::AccessibilityPrefs> m_ownPrefs;
    std::unique_ptr<platform::Haptics> m_ownHaptics;
    platform::UndoManager m_undoManager;
    std::unique_ptr<EditorModel> m_model;
    QPointer<EditorWindow> m_window;
    EditorView* m_view = nullptr;
    QToolBar* m_toolbar = nullptr;
    QAction* m_toolbarSpacer = nullptr;
    QPointer<QAction> m_exportItem;
    QPointer<QAction> m_exportFrameItem;
    std::unique_ptr<FrameFileChooser> m_ownChooser;
    std::optional<platform::NotificationCenter::Token> m_terminationObserver;
    QTimer m_frameSave;
    int m_frameExports = 0;
    bool m_closed = false;
};

}  // namespace norvale
