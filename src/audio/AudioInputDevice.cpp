/*
 * Sorts PulseAudio sources by how they are connected, passes device queries on to the one shared
 * PulseAudioDeviceSystem, and picks the microphone id to show as chosen. It keeps no state of its
 * own, so two queries in a row may see different devices.
 */
#include "audio/AudioInputDevice.h"

#include "audio/PulseAudioDeviceSystem.h"

namespace norvale {

// The order of the tests matters. A source without hardware is virtual whatever its bus says, and
// the bus is tested before the form factor, so an "internal" microphone on "usb" counts as usb,
// not builtIn.
AudioInputDevice::Transport AudioInputDevice::transportOf(const std::string& bus, const std::string& formFactor, bool isHardware) {
    if (!isHardware) return Transport::virtualDevice;
    if (bus == "usb") return Transport::usb;
    if (bus == "bluetooth") return Transport::bluetooth;
    if (formFactor == "internal" || bus == "pci" || bus == "platform" || bus == "isa") return Transport::builtIn;
    return Transport::other;
}

std::vector<AudioInputDevice> AudioInputDevice::all() { return PulseAudioDeviceSystem::shared()->all(); }

std::optional<AudioDeviceCandidate> AudioInputDevice::device(const QString& uid) {
    return PulseAudioDeviceSystem::shared()->device(uid);
}

std::optional<AudioDeviceCandidate> AudioInputDevice::defaultInput() { return PulseAudioDeviceSystem::shared()->defaultInput(); }

QString toText(AudioInputDevice::Transport transport) {
    switch (transport) {
    case AudioInputDevice::Transport::builtIn: return QStringLiteral("builtIn");
    case AudioInputDevice::Transport::usb: return QStringLiteral("usb");
    case AudioInputDevice::Transport::bluetooth: return QStringLiteral("bluetooth");
    case AudioInputDevice::Transport::virtualDevice: return QStringLiteral("virtual");
    case AudioInputDevice::Transport::other: return QStringLiteral("other");
    }
    // Reached only by a value outside the enumerators; the text is then a null QString.
    return {};
}

std::optional<QString> shownMicrophoneID(const std::optional<QString>& selected, const std::vector<AudioInputDevice>& devices,
                                         bool isOn) {
    if (!isOn) return std::nullopt;
    if (selected) {
        for (const AudioInputDevice& device : devices)
            if (device.id == *selected) return selected;
    }
    // The selected microphone isn't listed, perhaps because it is unplugged. With "b" selected and
    // only "a" listed as the default, the result is "a"; with an empty list it stays "b".
    for (const AudioInputDevice& device : devices)
        if (device.isSystemDefault) return device.id;
    return selected;
}

}  // namespace norvale
