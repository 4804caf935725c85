#pragma once
// A microphone as the application lists it: a PulseAudio source that is not the monitor of a
// sink. Values are snapshots: `isSystemDefault` says what was true when the value was made. The
// static functions read the sound server's current sources (any thread, never the GUI thread:
// they wait for the server).

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norvale {

struct AudioDeviceCandidate;

struct AudioInputDevice {
    // `virtualDevice` stands for "virtual", which C++ reserves.
    enum class Transport { builtIn, usb, bluetooth, virtualDevice, other };

    QString id;     // the source name: stable across plugging and restarts
    QString name;   // the description; "Microphone" when the source has none
    Transport transport = Transport::other;
    bool isSystemDefault = false;

    // How a source is connected, from its "device.bus" and "device.form_factor" properties;
    // a source without hardware behind it (null, remapped, generated) is virtual.
    static Transport transportOf(const std::string& bus, const std::string& formFactor, bool isHardware);

    // The microphones in the server's order (empty when the server can't be reached, logged).
    static std::vector<AudioInputDevice> all();
    // The source with this name when it exists and is a microphone.
    static std::optional<AudioDeviceCandidate> device(const QString& uid);
    // The server's default source when it is a microphone.
    static std::optional<AudioDeviceCandidate> defaultInput();

    friend bool operator==(const AudioInputDevice&, const AudioInputDevice&) = default;
};

// A device with the server's index of its source, which changes when the source comes back.
struct AudioDeviceCandidate {
    AudioInputDevice device;
    uint32_t objectID = 0;
    friend bool operator==(const AudioDeviceCandidate&, const AudioDeviceCandidate&) = default;
};

QString toText(AudioInputDevice::Transport transport);

// The microphone the control bar's menu marks: none while the microphone is off; the selected
// one when listed; else the first listed default; else the selection unchanged.
std::optional<QString> shownMicrophoneID(const std::optional<QString>& selected, const std::vector<AudioInputDevice>& devices,
                                         bool isOn);

}  // namespace norvale
