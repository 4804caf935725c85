#pragma once
// A camera as listed to the user: its stable identifier, its name, and whether it is a phone
// used as a camera (never, on this platform). Shared by the camera, the live inputs, the
// control bar and the settings.

#include <QString>

namespace norvale {

struct CameraDevice {
    QString id;     // stable across replugging: never the node's number
    QString name;
    bool isContinuityCamera = false;
    friend bool operator==(const CameraDevice&, const CameraDevice&) = default;
};

}  // namespace norvale
