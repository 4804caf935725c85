#pragma once
// The editor window's content: one page per phase of the editor model (a busy indicator while
// it opens the take, why it can't be opened with a way to the folder, or the editor itself:
// preview, transport bar and timeline), and the export sheet, which it opens on the window for
// as long as the model holds an export model. GUI thread; reads the model, which outlives it.

#include "editor/EditorError.h"

#include <QPointer>
#include <QStackedWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace norvale {

namespace platform {
class AccessibilityPrefs;
class Beeper;
class Haptics;
class Scheduler;
class Workspace;
}

class EditorModel;
class ExportSheet;
class EditorBubbleOverlay;
class PreviewArea;
class SpeedControl;
class TimelineWidget;
class TransportBar;

// What the editor's views use of the desktop; not owned, each outlives the view.
struct EditorViewServices {
    platform::Beeper& beeper;             // refused actions
    platform::Workspace& workspace;       // revealing folders and files
    platform::AccessibilityPrefs& prefs;  // contrast and reduced motion
    platform::Haptics& haptics;           // snaps and slot crossings
    platform::Scheduler& scheduler;       // the speed control's hold
};

class EditorView final : public QStackedWidget {
    Q_OBJECT
public:
    enum Page { loadingPage, failedPage, editingPage };

    EditorView(EditorModel& model, const EditorViewServices& services, QWidget* parent = nullptr);
    ~EditorView() override;

    // The titles of the failed page.
    static QString failureTitle(const EditorError& error);

    QWidget* loadingView() const { return m_loading; }
    QWidget* failedView() const { return m_failed; }
    QLabel* failureTitleLabel() const { return m_failureTitle; }
    QLabel* failureReasonLabel() const { return m_failureReason; }
    QPushButton* showInFileManagerButton() const { return m_reveal; }
    QWidget* editingView() const { return m_editing; }
    PreviewArea* previewArea() const { return m_preview; }
    TransportBar* transportBar() const { return m_transport; }
    SpeedControl* speedControl() const { return m_speed; }
    TimelineWidget* timeline() const { return m_timeline; }
    EditorBubbleOverlay* bubbleOverlay() const { return m_overlay; }
    // The open export sheet, or null.
    ExportSheet* exportSheet() const;

private:
    void phaseChanged();
    void exportChanged();

    EditorModel& m_model;               // not owned; outlives the view
    platform::Workspace& m_workspace;   // not owned; outlives the view
    QWidget* m_loading;
    QWidget* m_failed;
    QLabel* m_failureTitle;
    QLabel* m_failureReason;
    QPushButton* m_reveal;
    QWidget* m_editing;
    PreviewArea* m_preview;
    TransportBar* m_transport;
    SpeedControl* m_speed;
    TimelineWidget* m_timeline;
    EditorBubbleOverlay* m_overlay;
    QPointer<ExportSheet> m_sheet;
};

}  // namespace norvale
