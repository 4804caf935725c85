#pragma once
// The cameras a backend lists, and the two look-ups shared by the live camera and the settings
// preview. There is no system-preferred camera on this platform: the system's choice is the
// first capture node.

#include "platform/camera/CameraBackend.h"
#include "session/CameraDevice.h"

#include <optional>
#include <string>
#include <vector>

namespace norvale {

CameraDevice cameraDevice(const platform::CameraNode& node);
std::vector<CameraDevice> listCameraDevices(platform::CameraBackend& backend);
std::optional<platform::CameraNode> systemChosenCamera(platform::CameraBackend& backend);
std::optional<platform::CameraNode> captureDevice(platform::CameraBackend& backend, const std::string& uniqueID);

}  // namespace norvale
