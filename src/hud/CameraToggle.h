#pragma once
// The bar's camera switch: shows or hides the camera bubble through the model's `toggleCamera`
// action; disabled while no camera is available. GUI thread.

#include "hud/BarIconButton.h"

namespace norvale {

class ControlBarModel;

class CameraToggle final : public BarIconButton {
    Q_OBJECT
public:
    // `model` is not owned and outlives the toggle.
    CameraToggle(ControlBarModel& model, const platform::AccessibilityPrefs* prefs, QWidget* parent = nullptr);

private:
    void refresh();

    ControlBarModel& m_model;
};

}  // namespace norvale
