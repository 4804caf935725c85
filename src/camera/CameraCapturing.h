#pragma once
// What the owner of the live inputs needs of the live camera, beyond what a take needs: its
// events, a start that reports why it failed, and a stop that returns at once. GUI thread.

#include "camera/CameraCaptureError.h"
#include "camera/CameraCaptureEvent.h"
#include "platform/core/EventChannel.h"
#include "platform/core/Expected.h"
#include "recording/RecordingCamera.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <string>

namespace norvale {

class CameraCapturing : public RecordingCamera {
public:
    using StartResult = platform::Expected<void, CameraCaptureError>;

    virtual platform::EventChannel<CameraCaptureEvent> events() const = 0;
    // Starts the camera, or moves a running one to another device.
    virtual QCoro::Task<StartResult> start(std::optional<std::string> deviceID, bool centerStage) = 0;
    virtual void stop() = 0;
};

}  // namespace norvale
