#pragma once
// The Export tab: the defaults of every new export (frame rate, quality with its size estimate,
// format, loudness normalisation and its target) and the folder exports are saved to. No state
// of its own: every control writes its setting at once and follows changes made elsewhere; the
// "Save to" row shows and changes the folder through the export folder model. GUI thread only.

#include "session/AppSettings.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace norvale {

class ExportFolderModel;
class FolderLabel;
class SettingsSection;

class ExportSettingsPane final : public QWidget {
    Q_OBJECT
public:
    // `settings` and `folder` are not owned and outlive the pane.
    ExportSettingsPane(AppSettings& settings, ExportFolderModel& folder, QWidget* parent = nullptr);
    ~ExportSettingsPane() override;

    QComboBox* frameRatePicker() const { return m_frameRate; }
    QComboBox* qualityPicker() const { return m_quality; }
    QComboBox* formatPicker() const { return m_format; }
    QLabel* estimateText() const { return m_estimate; }
    QLabel* formatText() const { return m_formatDetail; }
    QCheckBox* normaliseToggle() const { return m_normalise; }
    QComboBox* targetPicker() const { return m_target; }
    FolderLabel* folderLabel() const { return m_folderLabel; }
    QPushButton* chooseButton() const { return m_choose; }
    QPushButton* useDefaultButton() const { return m_useDefault; }
    bool isUseDefaultShown() const;
    bool isChoiceErrorShown() const;
    QLabel* choiceErrorTitle() const { return m_errorTitle; }
    QLabel* choiceErrorDetail() const { return m_errorDetail; }

private:
    void update();
    void updateFolder();

    AppSettings& m_settings;   // not owned; outlives this
    AppSettings::ObserverId m_observer = 0;
    QComboBox* m_frameRate = nullptr;
    QComboBox* m_quality = nullptr;
    QLabel* m_estimate = nullptr;
    QComboBox* m_format = nullptr;
    QLabel* m_formatDetail = nullptr;
    QCheckBox* m_normalise = nullptr;
    QWidget* m_targetLabel = nullptr;
    QComboBox* m_target = nullptr;
    ExportFolderModel& m_folder;   // not owned; outlives this
    SettingsSection* m_folderSection = nullptr;
    FolderLabel* m_folderLabel = nullptr;
    QPushButton* m_choose = nullptr;
    QPushButton* m_useDefault = nullptr;
    int m_useDefaultRow = -1;
    int m_errorRow = -1;
    QLabel* m_errorTitle = nullptr;
    QLabel* m_errorDetail = nullptr;
};

// "About 38.7 MB per minute": one minute of video at the export's bit rate and of the sound track.
QString exportSizeEstimate(ExportQuality quality, int64_t frameRate, ExportCodec codec);
// The bytes of that minute.
int64_t exportBytesPerMinute(ExportQuality quality, int64_t frameRate, ExportCodec codec);

}  // namespace norvale
