#pragma once
// Lists the sources of the PulseAudio server and follows their arrivals, removals and the
// server's changes (a new default source) on one connection of its own. Listing waits for the
// server and must never run on the loop thread; the listener runs on the loop thread and should
// only hop elsewhere. The constant "change" events of a source (volume, mute, state) are not
// passed on.

#include "platform/core/Expected.h"
#include "platform/sound/PulseLoop.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace norvale::platform {

struct PulseSourceInfo {
    uint32_t index = 0;            // the server's object index; reused only after a restart
    std::string name;              // the stable identifier ("alsa_input.usb-…")
    std::string description;       // what people read
    bool isMonitor = false;        // the monitor of a sink: system audio, not a microphone
    bool isHardware = false;       // backed by a sound card
    std::string bus;               // the "device.bus" property: "usb", "bluetooth", "pci", …
    std::string formFactor;        // the "device.form_factor" property: "internal", "headset", …
    int sampleRateHz = 0;
    int channels = 0;
    bool isSuspended = false;
    int64_t latencyNs = 0;         // how long the source holds sound back at most (configured)
    friend bool operator==(const PulseSourceInfo&, const PulseSourceInfo&) = default;
};

struct PulseSourceSnapshot {
    std::vector<PulseSourceInfo> sources;   // in the server's order
    std::string defaultSourceName;          // empty when the server names none
    friend bool operator==(const PulseSourceSnapshot&, const PulseSourceSnapshot&) = default;
};

class PulseSourceMonitor {
public:
    // What changed: a source came or went, or the server changed (its default source).
    enum class Change { sourceAdded, sourceRemoved, serverChanged };
    using Listener = std::function<void(Change change, uint32_t index)>;

    // Fails when the server has not answered within `timeoutNs` (a server that took the
    // connection and hangs), so a caller waits for it no longer than that.
    static Expected<std::unique_ptr<PulseSourceMonitor>, PulseError> connect(int64_t timeoutNs = kConnectTimeoutNs);
    static constexpr int64_t kConnectTimeoutNs = 2'000'000'000;
    ~PulseSourceMonitor();
    PulseSourceMonitor(const PulseSourceMonitor&) = delete;
    PulseSourceMonitor& operator=(const PulseSourceMonitor&) = delete;

    // The sources and the default source as the server has them now. Fails when the server
    // went away (then the monitor stays broken: connect again).
    Expected<PulseSourceSnapshot, PulseError> snapshot();
    // Starts passing changes to `listener` (replacing an earlier one); null stops it.
    Expected<void, PulseError> setListener(Listener listener);
    bool isConnected();

private:
    struct Private;
    explicit PulseSourceMonitor(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

}  // namespace norvale::platform
