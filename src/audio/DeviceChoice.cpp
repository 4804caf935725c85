/*
 * Converts between one DeviceChoice value and the separate enabled flag and device id that the
 * settings store for each input. The microphone and the camera follow the same rules.
 */
#include "audio/DeviceChoice.h"

namespace norvale {

namespace {
// Keeps none as none; an empty string would pass for a device id.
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

void setMicrophoneChoice(AppSettings& settings, const DeviceChoice& choice) {
    if (choice.kind == DeviceChoice::Kind::off) {
        settings.setMicrophoneEnabled(false);
        return;
    }
    // Stored before the input is turned on, so it is never enabled with the previous id. A choice
    // without an id overwrites the stored one with none.
    settings.setMicrophoneDeviceID(choice.deviceID ? std::optional<std::string>(choice.deviceID->toStdString()) : std::nullopt);
    settings.setMicrophoneEnabled(true);
}

void setCameraChoice(AppSettings& settings, const DeviceChoice& choice) {
    if (choice.kind == DeviceChoice::Kind::off) {
        settings.setCameraEnabled(false);
        return;
    }
    // The same order as for the microphone: the id first, then the flag.
    settings.setCameraDeviceID(choice.deviceID ? std::optional<std::string>(choice.deviceID->toStdString()) : std::nullopt);
    settings.setCameraEnabled(true);
}

}  // namespace norvale
