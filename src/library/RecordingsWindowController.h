#pragma once
// Makes and runs the recordings window over its model: the content view, a toolbar whose search
// field filters on every keystroke, the window's recording commands (acting on the selection the
// search shows) and whether they are enabled, a library reload whenever the window becomes
// active, a rename in progress committed when the window closes, and the window's frame kept in
// the user defaults. Made once and kept for the run; closing hides the window. GUI thread.

#include "library/RecordingsWindowModel.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QToolBar;

namespace norvale {

namespace platform {
class UserDefaults;
}

class RecordingsView;
class RecordingsWindow;

class RecordingsWindowController final : public QObject {
    Q_OBJECT
public:
    static constexpr int kWidth = 760;
    static constexpr int kHeight = 540;
    static constexpr int kSearchFieldWidth = 220;
    static constexpr const char* kFrameKey = "RecordingsWindowFrame";

    struct Services {
        platform::UserDefaults* defaults = nullptr;   // not owned; none: the frame is not kept
        // The start/stop shortcut's text, empty without one; none: the process's shortcuts.
        std::function<QString()> shortcutText;
    };

    RecordingsWindowController(std::unique_ptr<RecordingsWindowModel> model, Services services,
                               QObject* parent = nullptr);
    ~RecordingsWindowController() override;

    RecordingsWindowModel& model() const { return *m_model; }
    RecordingsWindow* window() const { return m_window; }
    RecordingsView* view() const { return m_view; }
    QLineEdit* searchField() const { return m_searchField; }

    // Shows the window in front; centred the first time when no frame was kept.
    void showWindow();

    // The window's recording commands, on the selection the search shows.
    bool canRenameRecording() const;
    bool canShowInFileManager() const;
    bool canOpenExportedVideo() const;
    bool canDeleteRecordings() const;
    void renameRecording();
    void showInFileManager();
    void openExportedVideo();
    void deleteRecordings();

    // Run after the window closed; set by the owner.
    std::function<void()> onClose;

private:
    void windowDidBecomeKey();
    void windowWillClose();
    void saveFrame();
    bool restoreFrame();

    const std::unique_ptr<RecordingsWindowModel> m_model;
    const Services m_services;
    RecordingsWindow* m_window = nullptr;   // owned; deleted with the controller
    RecordingsView* m_view = nullptr;
    QToolBar* m_toolbar = nullptr;
    QLineEdit* m_searchField = nullptr;
    bool m_needsCentering = true;
};

}  // namespace norvale
