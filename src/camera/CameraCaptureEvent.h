#pragma once
// What the live camera reports: the camera in use changed (or is announced again), it stopped
// for good with a message for the user, or it went away.

#include "session/CameraDevice.h"

#include <QString>

#include <optional>

namespace norvale {

struct CameraCaptureEvent {
    enum class Kind { deviceChanged, failed, disconnected };
    Kind kind = Kind::disconnected;
    std::optional<CameraDevice> device;   // deviceChanged only; none when there is no camera
    QString message;                      // failed only

    static CameraCaptureEvent deviceChanged(std::optional<CameraDevice> device) { return {Kind::deviceChanged, std::move(device), {}}; }
    static CameraCaptureEvent failed(QString message) { return {Kind::failed, std::nullopt, std::move(message)}; }
    static CameraCaptureEvent disconnected() { return {Kind::disconnected, std::nullopt, {}}; }
    friend bool operator==(const CameraCaptureEvent&, const CameraCaptureEvent&) = default;
};

}  // namespace norvale
