#pragma once
// A device setting as the settings window's pickers show it: a device (none: the system
// default) or no device at all.

#include "session/AppSettings.h"

#include <QString>

#include <optional>

namespace norvale {

struct DeviceChoice {
    enum class Kind { device, off };
    Kind kind = Kind::device;
    std::optional<QString> deviceID;   // device only; none: the system default

    static DeviceChoice device(std::optional<QString> id) { return {Kind::device, std::move(id)}; }
    static DeviceChoice off() { return {Kind::off, std::nullopt}; }
    friend bool operator==(const DeviceChoice& a, const DeviceChoice& b) {
        return a.kind == b.kind && (a.kind == Kind::off || a.deviceID == b.deviceID);
    }
};

// Off while the microphone is off, else the stored microphone (none: the system default).
DeviceChoice microphoneChoice(const AppSettings& settings);
DeviceChoice cameraChoice(const AppSettings& settings);
// A device stores its id (none included) and then turns the input on; off only turns it off and
// keeps the stored id, so choosing the device again finds it.
void setMicrophoneChoice(AppSettings& settings, const DeviceChoice& choice);
void setCameraChoice(AppSettings& settings, const DeviceChoice& choice);

}  // namespace norvale
