#pragma once
// The export sheet after an export: a green check, "Export finished", the file's name on at most
// three lines, what became of the recording, and "Show in File Manager", "Copy" (Ctrl+C; then
// "Copied" while the clipboard holds the file) and "Done" (Return). GUI thread.

#include <QWidget>

#include <filesystem>
#include <functional>

class QLabel;
class QPushButton;

namespace norvale {

namespace platform {
class Workspace;
}

class ExportModel;
class LineLimitedLabel;

class ExportFinishedView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSymbolSize = 40;

    // `model` and `workspace` are not owned and outlive the view; `dismiss` closes the sheet.
    ExportFinishedView(ExportModel& model, std::filesystem::path file, platform::Workspace& workspace,
                       std::function<void()> dismiss, QWidget* parent = nullptr);

    // The note under the name for the model's clean-up; empty when the recording was kept.
    QString cleanupNote() const;
    QString shownName() const;
    bool didCopy() const { return m_didCopy; }

    QPushButton* showButton() const { return m_show; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* doneButton() const { return m_done; }

private:
    void copy();
    void updateNote();

    ExportModel& m_model;               // not owned; outlives the view
    const std::filesystem::path m_file;
    platform::Workspace& m_workspace;   // not owned; outlives the view
    const std::function<void()> m_dismiss;
    bool m_didCopy = false;
    LineLimitedLabel* m_name;
    QLabel* m_note;
    QPushButton* m_show;
    QPushButton* m_copy;
    QPushButton* m_done;
};

}  // namespace norvale
