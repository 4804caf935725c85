#pragma once
// The seam between the live microphone and the sound server's list of sources: what exists,
// what is the default, and a listener for arrivals, removals and default changes. The live
// implementation is PulseAudioDeviceSystem; tests give AudioCapture a scripted one.

#include "audio/AudioInputDevice.h"
#include "platform/core/Expected.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace norvale {

class AudioDeviceSystem {
public:
    // Called on any thread (the server's loop thread for the live system); only hop elsewhere.
    using Listener = std::function<void()>;

    virtual ~AudioDeviceSystem() = default;
    virtual std::vector<AudioInputDevice> all() = 0;
    virtual std::optional<AudioDeviceCandidate> device(const QString& uid) = 0;
    virtual std::optional<AudioDeviceCandidate> defaultInput() = 0;
    // Why the server can't be reached, or none when it can.
    virtual std::optional<QString> unreachableReason() = 0;
    // Starts (or, with null, stops) telling `listener` about device changes.
    virtual platform::Expected<void, QString> setListener(Listener listener) = 0;
};

}  // namespace norvale
