#pragma once
// The one model behind the floating control bar: which face it shows, the take's clock, the
// live microphone's levels and noise, the take's warnings, the device menus and the camera
// and bubble toggles. Written by the take coordinator and the owner of the live inputs, read by
// the bar's views. Each property has its own change signal, sent only when the value really
// changes (levels and actions: on every assignment). GUI thread only.

#include "audio/AudioInputDevice.h"
#include "audio/LevelsSource.h"
#include "hud/ControlBarActions.h"
#include "recording/RecorderWarning.h"
#include "recording/RecordingClock.h"
#include "session/BubbleSizePreset.h"
#include "session/CameraDevice.h"
#include "session/NoiseIndicator.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace norvale {

struct ControlBarPhase {
    enum class Case { countdown, picking, recording, finalising };
    Case state = Case::picking;
    int remaining = 0;   // countdown only: whole seconds left

    static ControlBarPhase countdown(int remaining) { return {Case::countdown, remaining}; }
    static ControlBarPhase picking() { return {Case::picking, 0}; }
    static ControlBarPhase recording() { return {Case::recording, 0}; }
    static ControlBarPhase finalising() { return {Case::finalising, 0}; }
    friend bool operator==(const ControlBarPhase& a, const ControlBarPhase& b) {
        return a.state == b.state && (a.state != Case::countdown || a.remaining == b.remaining);
    }
};

class ControlBarModel final : public QObject {
    Q_OBJECT
public:
    explicit ControlBarModel(QObject* parent = nullptr);

    const ControlBarPhase& phase() const { return m_phase; }
    const std::optional<RecordingClock>& clock() const { return m_clock; }
    const std::shared_ptr<LevelsSource>& levels() const { return m_levels; }
    bool canChangeMicrophone() const { return m_canChangeMicrophone; }
    const NoiseIndicator& noise() const { return m_noise; }
    const std::vector<RecorderWarning>& warnings() const { return m_warnings; }
    bool isCameraAvailable() const { return m_isCameraAvailable; }
    bool isCameraVisible() const { return m_isCameraVisible; }
    bool isSystemAudioEnabled() const { return m_isSystemAudioEnabled; }
    const std::vector<AudioInputDevice>& microphones() const { return m_microphones; }
    const std::optional<QString>& selectedMicrophoneID() const { return m_selectedMicrophoneID; }
    const std::vector<CameraDevice>& cameras() const { return m_cameras; }
    const std::optional<QString>& selectedCameraID() const { return m_selectedCameraID; }
    const std::optional<BubbleSizePreset>& bubbleSizePreset() const { return m_bubbleSizePreset; }
    bool canResetCameraFraming() const { return m_canResetCameraFraming; }
    const ControlBarActions& actions() const { return m_actions; }
    // A pause is open: the clock's last pause has no end yet.
    bool isPaused() const;

    void setPhase(ControlBarPhase v) { assign(m_phase, std::move(v), &ControlBarModel::phaseChanged); }
    void setClock(std::optional<RecordingClock> v);
    void setLevels(std::shared_ptr<LevelsSource> v);
    void setCanChangeMicrophone(bool v) { assign(m_canChangeMicrophone, v, &ControlBarModel::canChangeMicrophoneChanged); }
    void setNoise(NoiseIndicator v) { assign(m_noise, std::move(v), &ControlBarModel::noiseChanged); }
    void setWarnings(std::vector<RecorderWarning> v) { assign(m_warnings, std::move(v), &ControlBarModel::warningsChanged); }
    void setCameraAvailable(bool v) { assign(m_isCameraAvailable, v, &ControlBarModel::isCameraAvailableChanged); }
    void setCameraVisible(bool v) { assign(m_isCameraVisible, v, &ControlBarModel::isCameraVisibleChanged); }
    void setSystemAudioEnabled(bool v) { assign(m_isSystemAudioEnabled, v, &ControlBarModel::isSystemAudioEnabledChanged); }
    void setMicrophones(std::vector<AudioInputDevice> v) { assign(m_microphones, std::move(v), &ControlBarModel::microphonesChanged); }
    void setSelectedMicrophoneID(std::optional<QString> v) {
        assign(m_selectedMicrophoneID, std::move(v), &ControlBarModel::selectedMicrophoneIDChanged);
    }
    void setCameras(std::vector<CameraDevice> v) { assign(m_cameras, std::move(v), &ControlBarModel::camerasChanged); }
    void setSelectedCameraID(std::optional<QString> v) { assign(m_selectedCameraID, std::move(v), &ControlBarModel::selectedCameraIDChanged); }
    void setBubbleSizePreset(std::optional<BubbleSizePreset> v) {
        assign(m_bubbleSizePreset, v, &ControlBarModel::bubbleSizePresetChanged);
    }
    void setCanResetCameraFraming(bool v) { assign(m_canResetCameraFraming, v, &ControlBarModel::canResetCameraFramingChanged); }
    void setActions(ControlBarActions v);

    // Warnings (ControlBarModel+Warnings.cpp). A new warning goes first unless an equal one is
    // listed; resolving removes every equal entry and always tells observers.
    void raise(const RecorderWarning& warning);
    void resolve(const RecorderWarning& warning);
    // Removes every warning of a case, whatever its name.
    void resolveAll(RecorderWarning::Code code);

signals:
    void phaseChanged();
    void clockChanged();
    void levelsChanged();
    void canChangeMicrophoneChanged();
    void noiseChanged();
    void warningsChanged();
    void isCameraAvailableChanged();
    void isCameraVisibleChanged();
    void isSystemAudioEnabledChanged();
    void microphonesChanged();
    void selectedMicrophoneIDChanged();
    void camerasChanged();
    void selectedCameraIDChanged();
    void bubbleSizePresetChanged();
    void canResetCameraFramingChanged();
    void actionsChanged();

private:
    template <class T>
    void assign(T& field, T value, void (ControlBarModel::*signal)()) {
        if (field == value) return;
        field = std::move(value);
        emit(this->*signal)();
    }

    ControlBarPhase m_phase;
    std::optional<RecordingClock> m_clock;
    std::shared_ptr<LevelsSource> m_levels;
    bool m_canChangeMicrophone = true;
    NoiseIndicator m_noise = NoiseIndicator::clean();
    std::vector<RecorderWarning> m_warnings;
    bool m_isCameraAvailable = false;
    bool m_isCameraVisible = false;
    bool m_isSystemAudioEnabled = false;
    std::vector<AudioInputDevice> m_microphones;
    std::optional<QString> m_selectedMicrophoneID;
    std::vector<CameraDevice> m_cameras;
    std::optional<QString> m_selectedCameraID;
    std::optional<BubbleSizePreset> m_bubbleSizePreset;
    bool m_canResetCameraFraming = false;
    ControlBarActions m_actions;
};

}  // namespace norvale
