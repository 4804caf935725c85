#pragma once
// The Storage tab: the recordings folder with "Choose…" and "Show in File Manager", a refused
// choice's warning, deletion after export, the retention picker and "Clean up now" with its
// confirmation. State lives in the model, the recordings folder and the settings. GUI thread.

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace norvale {

class FolderLabel;
class RecordingsFolder;
class SettingsSection;
class StorageSettingsModel;

class StorageSettingsPane final : public QWidget {
    Q_OBJECT
public:
    // `model` and `folder` are not owned and outlive the pane.
    StorageSettingsPane(StorageSettingsModel& model, RecordingsFolder& folder, std::function<void()> onFolderChange,
                        QWidget* parent = nullptr);
    ~StorageSettingsPane() override;

    QComboBox* retentionPicker() const { return m_retention; }
    QPushButton* cleanUpButton() const { return m_cleanUp; }
    QPushButton* chooseButton() const { return m_choose; }
    QPushButton* showButton() const { return m_show; }
    QLabel* statusText() const { return m_status; }
    FolderLabel* folderLabel() const { return m_folderLabel; }
    QMessageBox* confirmation() const { return m_dialog; }
    bool isChoiceErrorShown() const;

private:
    void update();
    void updateFolder();
    void updateCleanup();
    void choose();

    StorageSettingsModel& m_model;   // not owned; outlives this
    RecordingsFolder& m_folder;      // not owned; outlives this
    const std::function<void()> m_onFolderChange;
    uint64_t m_observer = 0;
    SettingsSection* m_first = nullptr;
    FolderLabel* m_folderLabel = nullptr;
    QPushButton* m_choose = nullptr;
    QPushButton* m_show = nullptr;
    int m_errorRow = -1;
    QLabel* m_errorTitle = nullptr;
    QLabel* m_errorDetail = nullptr;
    QCheckBox* m_deleteAfterExport = nullptr;
    QComboBox* m_retention = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_cleanUp = nullptr;
    QPointer<QMessageBox> m_dialog;
};

// "Never" below 1 day, else "Older than 7 days".
QString retentionLabel(int64_t days);

}  // namespace norvale
