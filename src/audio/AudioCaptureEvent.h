/*
 * Carries one report as a flat record: the kind says which payload field counts, and the others
 * stay at their defaults. The static makers fill the fields by position, so adding or reordering a
 * field means changing them too. Equality compares every field, so a value left in an unused one
 * would make two otherwise equal events differ.
 */
#pragma once
// What the live microphone reports to its owner, in the order it happened.

#include "audio/AudioInputDevice.h"
#include "session/NoiseIndicator.h"

#include <QString>

#include <optional>

namespace norvale {

struct AudioCaptureEvent {
    enum class Kind { noise, deviceChanged, bluetoothInput, voiceIsolation, failed, deviceLost };

    Kind kind = Kind::noise;
    NoiseIndicator noise;                    // noise
    std::optional<AudioInputDevice> device;  // deviceChanged
    std::optional<QString> name;             // bluetoothInput: the device's name when it is Bluetooth
    bool isAvailable = false;                // voiceIsolation
    QString message;                         // failed

    // A narrow literal can be constexpr, which a QString cannot; failed() decodes it on each call.
    static constexpr const char* kFailedText = "The microphone stopped working. Choose another microphone.";

    static AudioCaptureEvent noiseChanged(NoiseIndicator state) { return {Kind::noise, state, {}, {}, false, {}}; }
    static AudioCaptureEvent deviceChanged(AudioInputDevice d) { return {Kind::deviceChanged, {}, std::move(d), {}, false, {}}; }
    // An absent name is still sent as an event, telling the owner that no Bluetooth name applies.
    static AudioCaptureEvent bluetoothInput(std::optional<QString> n) { return {Kind::bluetoothInput, {}, {}, std::move(n), false, {}}; }
    static AudioCaptureEvent voiceIsolation(bool available) { return {Kind::voiceIsolation, {}, {}, {}, available, {}}; }
    static AudioCaptureEvent failed() { return {Kind::failed, {}, {}, {}, false, QString::fromUtf8(kFailedText)}; }
    static AudioCaptureEvent deviceLost() { return {Kind::deviceLost, {}, {}, {}, false, {}}; }

    friend bool operator==(const AudioCaptureEvent&, const AudioCaptureEvent&) = default;
};

}  // namespace norvale
