#pragma once
// Keeps the live microphone and camera running on behalf of the take coordinator, from the
// moment the user starts choosing what to record until the take is over: starts them as the
// settings and the privacy access allow, follows the device settings and the coming and going
// of devices, turns the inputs' events into control-bar state and lets a take wait until every
// pending start, stop or switch has finished. Inactive between takes, when it ignores what the
// inputs report. GUI thread only; microphone work runs on its ".app.microphone" queue, device
// listings on a thread of their own.

#include "app/InputDevices.h"
#include "app/LiveInputsControlling.h"
#include "app/Permissions.h"
#include "hud/ControlBarModel.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/SerialQueue.h"
#include "recording/SharedOutcome.h"
#include "session/AppSettings.h"
#include "session/NotificationObserver.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace norvale {

class LiveInputs final : public LiveInputsControlling, public std::enable_shared_from_this<LiveInputs> {
public:
    // Every collaborator outlives the object. Starts consuming the inputs' events.
    static std::shared_ptr<LiveInputs> make(AppSettings& settings, Permissions& permissions, ControlBarModel& model, InputDevices devices,
                                            platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());
    ~LiveInputs() override;
    LiveInputs(const LiveInputs&) = delete;
    LiveInputs& operator=(const LiveInputs&) = delete;

    void activate() override;
    void deactivate() override;
    void holdCameraUntil(QCoro::Task<> released) override;
    // None: no microphone is wanted.
    void selectMicrophone(const std::optional<QString>& deviceID) override;
    void startCamera() override;
    void stopCamera() override;
    void switchToChosenCamera() override;

    bool isActive() const override { return m_isActive; }
    bool allowsMicrophone() const { return m_allowsMicrophone; }
    void setAllowsMicrophone(bool allows) override { m_allowsMicrophone = allows; }
    bool isCameraLocked() const { return m_isCameraLocked; }
    void setCameraLocked(bool locked) override { m_isCameraLocked = locked; }
    // Called after each change of the camera's state made here and after each device-list refresh.
    void setOnCameraChange(std::function<void()> callback) override { m_onCameraChange = std::move(callback); }
    const std::optional<QString>& lostMicrophoneID() const { return m_lostMicrophoneID; }
    // Device listings still under way, stale ones included.
    bool isListingDevices() const { return m_listingsInFlight > 0; }

    QCoro::Task<> waitForPendingWork() override;
    State microphoneState() const override { return m_microphoneState; }
    State cameraState() const override { return m_cameraState; }
    std::shared_ptr<RecordingMicrophone> microphone() const override { return m_devices.microphone; }
    std::shared_ptr<RecordingCamera> camera() const override { return m_devices.camera; }
    std::optional<QString> microphoneName() const override { return m_microphoneName; }
    std::optional<QString> cameraName() const override { return m_cameraName; }

private:
    struct CameraRequest {
        std::optional<std::string> deviceID;   // none: the system's choice
        bool centerStage = false;
        friend bool operator==(const CameraRequest&, const CameraRequest&) = default;
    };
    struct InputSettings {
        AudioCaptureConfiguration audio;
        CameraRequest camera;
        friend bool operator==(const InputSettings&, const InputSettings&) = default;
    };
    using Work = std::shared_ptr<SharedOutcome<bool>>;
    using MicrophoneResult = platform::Expected<void, AudioCaptureError>;

    LiveInputs(AppSettings& settings, Permissions& permissions, ControlBarModel& model, InputDevices devices,
               platform::NotificationCenter& center);
    InputSettings readSettings() const;
    void startMicrophone();
    // Starts a microphone that found no device to start on again once one it can run on is listed.
    void retryMicrophone();
    void stopMicrophone();
    void updateMicrophone(const AudioCaptureConfiguration& configuration);
    void switchCamera(const CameraRequest& request);
    void refreshDeviceLists();
    void observeSettings();
    void apply(const InputSettings& settings);
    void setCameraState(State state);
    void handleMicrophoneEvent(const AudioCaptureEvent& event);
    void handleCameraEvent(const CameraCaptureEvent& event);
    void noteMicrophoneSwitch(const std::optional<AudioInputDevice>& device);

    QCoro::Task<MicrophoneResult> onMicrophoneQueue(std::function<MicrophoneResult()> work);
    static QCoro::Task<> runMicrophoneStart(std::shared_ptr<LiveInputs> self, uint64_t generation, uint64_t listsPublished,
                                            AudioCaptureConfiguration configuration, Work done);
    static QCoro::Task<> runMicrophoneStop(std::shared_ptr<LiveInputs> self, Work done);
    static QCoro::Task<> runMicrophoneUpdate(std::shared_ptr<LiveInputs> self, uint64_t generation, Work previous,
                                             AudioCaptureConfiguration configuration, Work done);
    static QCoro::Task<> awaitRelease(QCoro::Task<> released, Work done);
    static QCoro::Task<> runCameraStart(std::shared_ptr<LiveInputs> self, uint64_t generation, CameraRequest request, Work done);
    static QCoro::Task<> runCameraSwitch(std::shared_ptr<LiveInputs> self, uint64_t generation, Work previous, CameraRequest request,
                                         Work done);
    static QCoro::Task<> runDeviceListing(std::shared_ptr<LiveInputs> self, uint64_t generation);
    static QCoro::Task<> consumeMicrophoneEvents(std::weak_ptr<LiveInputs> self, platform::EventChannel<AudioCaptureEvent> events);
    static QCoro::Task<> consumeCameraEvents(std::weak_ptr<LiveInputs> self, platform::EventChannel<CameraCaptureEvent> events);

    std::function<void()> m_onCameraChange;
    bool m_allowsMicrophone = true;
    bool m_isCameraLocked = false;
    bool m_isActive = false;
    State m_microphoneState = State::off;
    State m_cameraState = State::off;
    std::optional<QString> m_microphoneName;
    std::optional<QString> m_cameraName;
    std::optional<QString> m_microphoneID;
    std::optional<QString> m_lostMicrophoneID;
    bool m_microphoneFoundNoDevice = false;   // the last failed start found no device to run on
    AppSettings& m_settings;              // not owned; outlives this
    Permissions& m_permissions;           // not owned; outlives this
    ControlBarModel& m_model;             // not owned; outlives this
    const InputDevices m_devices;
    platform::NotificationCenter& m_center;   // not owned; outlives this
    uint64_t m_microphoneGeneration = 0;
    uint64_t m_cameraGeneration = 0;
    Work m_microphoneWork;
    Work m_cameraWork;
    Work m_cameraReleased;   // set once another consumer has let the camera go
    std::optional<CameraRequest> m_cameraRequest;
    std::optional<QString> m_cameraInUseID;
    bool m_isWaitingForCamera = false;
    uint64_t m_deviceListGeneration = 0;   // a refresh publishes only while it is the newest
    uint64_t m_listsPublished = 0;         // how many refreshes have published their lists
    int m_listingsInFlight = 0;
    std::optional<InputSettings> m_appliedSettings;
    std::optional<AppSettings::ObserverId> m_settingsObservation;
    std::unique_ptr<NotificationObserver> m_deviceObserver;
    platform::SerialQueue m_microphoneQueue;
};

}  // namespace norvale
