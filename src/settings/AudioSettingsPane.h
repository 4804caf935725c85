#pragma once
// The Audio tab: the microphone (a listed source, the system default or none), the microphone
// access row when access is missing, voice isolation with its strength and model, and system
// audio. No state of its own: controls write their settings at once and follow the settings
// and the device list. GUI thread only.

#include "session/AppSettings.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;

namespace norvale {

class DeviceChoicePicker;
class DeviceList;
class SettingsSection;
class SettingsShell;

class AudioSettingsPane final : public QWidget {
    Q_OBJECT
public:
    // Everything given is not owned and outlives the pane.
    AudioSettingsPane(AppSettings& settings, DeviceList& devices, SettingsShell& shell, QWidget* parent = nullptr);
    ~AudioSettingsPane() override;

    DeviceChoicePicker* microphonePicker() const { return m_microphone; }
    QCheckBox* isolationToggle() const { return m_isolation; }
    QSlider* strengthSlider() const { return m_strength; }
    QLabel* strengthText() const { return m_strengthText; }
    QWidget* strengthLabel() const { return m_strengthLabel; }
    QComboBox* modelPicker() const { return m_model; }

    // The slider's steps over 0 … 1.
    static constexpr int kStrengthSteps = 1000;

private:
    void update();

    AppSettings& m_settings;   // not owned; outlives this
    DeviceList& m_devices;     // not owned; outlives this
    AppSettings::ObserverId m_observer = 0;
    DeviceChoicePicker* m_microphone = nullptr;
    QCheckBox* m_isolation = nullptr;
    QWidget* m_strengthLabel = nullptr;
    QWidget* m_strengthRow = nullptr;
    QSlider* m_strength = nullptr;
    QLabel* m_strengthText = nullptr;
    QWidget* m_modelLabel = nullptr;
    QComboBox* m_model = nullptr;
    QCheckBox* m_systemAudio = nullptr;
};

}  // namespace norvale
