#pragma once
// The Export tab: the defaults of every new export (frame rate, quality with its size estimate,
// format, loudness normalisation and its target). No state of its own: every control writes its
// setting at once and follows changes made elsewhere. GUI thread only.

#include "session/AppSettings.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;

namespace norvale {

class ExportSettingsPane final : public QWidget {
    Q_OBJECT
public:
    // `settings` is not owned and outlives the pane.
    explicit ExportSettingsPane(AppSettings& settings, QWidget* parent = nullptr);
    ~ExportSettingsPane() override;

    QComboBox* frameRatePicker() const { return m_frameRate; }
    QComboBox* qualityPicker() const { return m_quality; }
    QComboBox* formatPicker() const { return m_format; }
    QLabel* estimateText() const { return m_estimate; }
    QLabel* formatText() const { return m_formatDetail; }
    QCheckBox* normaliseToggle() const { return m_normalise; }
    QComboBox* targetPicker() const { return m_target; }

private:
    void update();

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
};

// "About 38.7 MB per minute": one minute of video at the export's bit rate and of the sound track.
QString exportSizeEstimate(ExportQuality quality, int64_t frameRate, ExportCodec codec);
// The bytes of that minute.
int64_t exportBytesPerMinute(ExportQuality quality, int64_t frameRate, ExportCodec codec);

}  // namespace norvale
