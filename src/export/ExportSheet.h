#pragma once
// The export sheet: a window-modal dialog on the editor window that shows one view for the
// export model's phase: the options before an export, the progress while it runs, the result
// after it. Escape and Cancel close it from the options; while the export runs it cannot be
// closed, and Escape cancels the export as the progress view's Cancel does (the options come
// back). Open it with open(); its finished() signal is the dismissal. GUI thread; shows the
// model, which outlives it.

#include <QDialog>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace norvale {

namespace platform {
class Workspace;
}

class ExportModel;
class FolderLabel;

// The options of an export before it starts: name, folder, frame rate, quality, format,
// loudness, output size and the size estimate, with Cancel (Escape) and Export (Return).
class ExportOptionsView final : public QWidget {
    Q_OBJECT
public:
    // `model` is not owned and outlives the view; `dismiss` closes the sheet.
    ExportOptionsView(ExportModel& model, std::function<void()> dismiss, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return m_name; }
    QLabel* plannedNameNote() const { return m_plannedNote; }
    FolderLabel* folderLabel() const { return m_folder; }
    QPushButton* chooseButton() const { return m_choose; }
    QLabel* folderErrorNote() const { return m_folderError; }
    QButtonGroup* frameRateGroup() const { return m_frameRates; }
    QButtonGroup* qualityGroup() const { return m_qualities; }
    QButtonGroup* codecGroup() const { return m_codecs; }
    QLabel* codecNote() const { return m_codecNote; }
    QCheckBox* loudnessToggle() const { return m_loudness; }
    QLabel* loudnessNote() const { return m_loudnessNote; }
    QLabel* sizeLabel() const { return m_size; }
    QLabel* estimateLabel() const { return m_estimate; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* exportButton() const { return m_export; }

    // The planned-name note for a name, as the view words it.
    static QString plannedNameText(const QString& plannedName);

private:
    void refresh();

    ExportModel& m_model;   // not owned; outlives the view
    QLineEdit* m_name;
    QLabel* m_plannedNote;
    FolderLabel* m_folder;
    QPushButton* m_choose;
    QLabel* m_folderError;
    QButtonGroup* m_frameRates;
    QButtonGroup* m_qualities;
    QButtonGroup* m_codecs;
    QLabel* m_codecNote;
    QCheckBox* m_loudness;
    QLabel* m_loudnessNote;
    QLabel* m_size;
    QLabel* m_estimate;
    QPushButton* m_cancel;
    QPushButton* m_export;
};

class ExportSheet final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 460;

    // `model` and `workspace` (the finished view's "Show in File Manager") are not owned and
    // outlive the sheet.
    ExportSheet(ExportModel& model, platform::Workspace& workspace, QWidget* parent = nullptr);
    ~ExportSheet() override;

    ExportModel& model() const { return m_model; }
    // The view of the current phase.
    QWidget* currentView() const { return m_view; }

    // Closes the sheet, except while the export runs: then it cancels the export.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showPhase();
    bool isExporting() const;

    ExportModel& m_model;               // not owned; outlives the sheet
    platform::Workspace& m_workspace;   // not owned; outlives the sheet
    QVBoxLayout* m_layout;
    QWidget* m_view = nullptr;
    int m_shownKind = -1;
};

}  // namespace norvale
