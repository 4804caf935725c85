#pragma once
// A camera as listed to the user: its stable identifier, its name, and whether it is a phone
// used as a camera (never, on this platform). Shared by the camera, the live inputs, the
// control bar and the settings.

#include <string>

namespace norvale {

struct CameraDevice {
    std::string id;
    std::string name;
    bool isContinuityCamera = false;
    friend bool operator==(const CameraDevice&, const CameraDevice&) = default;
};

}  // namespace norvale
