#pragma once
// The Recording tab: capture frame rate, pointer and clicks, countdown, the outline, where the
// controls go with several displays, the two global shortcuts' recorders, and the launcher row
// while the launcher is installed. No state of its own: every control writes its setting at once
// and follows changes made elsewhere. GUI thread only.

#include "session/AppSettings.h"

#include <QWidget>

class QCheckBox;
class QComboBox;

namespace norvale {

namespace platform {
class GlobalShortcuts;
class ShortcutRecorder;
}  // namespace platform

class SettingsSection;
class SettingsShell;

class RecordingSettingsPane final : public QWidget {
    Q_OBJECT
public:
    // Everything given is not owned and outlives the pane.
    RecordingSettingsPane(AppSettings& settings, SettingsShell& shell, platform::GlobalShortcuts& shortcuts,
                          QWidget* parent = nullptr);
    ~RecordingSettingsPane() override;

    QComboBox* frameRatePicker() const { return m_frameRate; }
    QComboBox* countdownPicker() const { return m_countdown; }
    platform::ShortcutRecorder* recordingShortcut() const { return m_recordingShortcut; }
    platform::ShortcutRecorder* pauseShortcut() const { return m_pauseShortcut; }
    bool isLauncherRowShown() const;

private:
    void update();

    AppSettings& m_settings;   // not owned; outlives this
    SettingsShell& m_shell;    // not owned; outlives this
    AppSettings::ObserverId m_observer = 0;
    QComboBox* m_frameRate = nullptr;
    QCheckBox* m_cursor = nullptr;
    QCheckBox* m_clicks = nullptr;
    QComboBox* m_countdown = nullptr;
    QCheckBox* m_outline = nullptr;
    QCheckBox* m_secondaryDisplay = nullptr;
    platform::ShortcutRecorder* m_recordingShortcut = nullptr;
    platform::ShortcutRecorder* m_pauseShortcut = nullptr;
    SettingsSection* m_second = nullptr;
    int m_launcherRow = -1;
};

// Selects the entry whose data equals `value`; none such leaves the picker without a selection.
void selectData(QComboBox* picker, const QVariant& value);

}  // namespace norvale
