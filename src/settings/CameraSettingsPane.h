#pragma once
// The Camera tab: camera access, the choice of camera, the bubble's look with a live miniature,
// and the preview row. This desktop has neither Center Stage nor a camera effects panel: the
// Center Stage toggle is not shown (its setting stays), and the effects row becomes "Camera
// preview", whose "Show Preview" starts the settings preview so the miniature shows the camera.
// No state of its own: controls write their settings at once. GUI thread only.

#include "audio/DeviceChoice.h"
#include "session/AppSettings.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;

namespace norvale {

class BubblePreview;
class DeviceChoicePicker;
class DeviceList;
class SettingsCameraPreview;
class SettingsSection;
class SettingsShell;

class CameraSettingsPane final : public QWidget {
    Q_OBJECT
public:
    // Everything given is not owned and outlives the pane.
    CameraSettingsPane(AppSettings& settings, DeviceList& devices, SettingsShell& shell, SettingsCameraPreview& preview,
                       QWidget* parent = nullptr);
    ~CameraSettingsPane() override;

    static constexpr int kSliderSteps = 1000;

    DeviceChoicePicker* cameraPicker() const { return m_camera; }
    BubblePreview* bubblePreview() const { return m_bubble; }
    QSlider* sizeSlider() const { return m_size; }
    QSlider* cornersSlider() const { return m_corners; }
    QCheckBox* shadowToggle() const { return m_shadow; }
    QCheckBox* mirrorToggle() const { return m_mirror; }
    QPushButton* showPreviewButton() const { return m_showPreview; }
    QLabel* failureText() const { return m_failureTitle; }
    bool isFailureShown() const;

private:
    void update();
    void updatePreviewRow();
    void choiceChanged(const DeviceChoice& choice);
    void showPreview();
    void changeStyle(const std::function<void(BubbleStyle&)>& change);

    AppSettings& m_settings;            // not owned; outlives this
    DeviceList& m_devices;              // not owned; outlives this
    SettingsShell& m_shell;             // not owned; outlives this
    SettingsCameraPreview& m_preview;   // not owned; outlives this
    AppSettings::ObserverId m_observer = 0;
    DeviceChoice m_lastChoice;
    DeviceChoicePicker* m_camera = nullptr;
    BubblePreview* m_bubble = nullptr;
    QSlider* m_size = nullptr;
    QSlider* m_corners = nullptr;
    QCheckBox* m_shadow = nullptr;
    QCheckBox* m_mirror = nullptr;
    QPushButton* m_showPreview = nullptr;
    SettingsSection* m_third = nullptr;
    int m_failureRow = -1;
    QLabel* m_failureTitle = nullptr;
};

}  // namespace norvale
