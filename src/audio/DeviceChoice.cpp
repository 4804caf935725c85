#include "audio/DeviceChoice.h"

namespace norvale {

namespace {
std::optional<QString> toQString(const std::optional<std::string>& s) {
    return s ? std::optional<QString>(QString::fromStdString(*s)) : std::nullopt;
}
}  // namespace

DeviceChoice microphoneChoice(const AppSettings& settings) {
    if (!settings.microphoneEnabled()) return DeviceChoice::off();
    return DeviceChoice::device(toQString(settings.microphoneDeviceID()));
}

DeviceChoice cameraChoice(const AppSettings& settings) {
    if (!settings.cameraEnabled()) return DeviceChoice::off();
    return DeviceChoice::device(toQString(settings.cameraDeviceID()));
}

}  // namespace norvale
