#pragma once
// Follows device arrivals, removals and default changes for the live microphone and hands each
// notification to its listener on the microphone's control queue. Used only on that queue; the
// system's callbacks merely hop there. A sound server that went away is asked again until it is
// back, which counts as a device change. Stops listening when released.

#include "audio/AudioDeviceSystem.h"
#include "platform/core/SerialQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace norvale {

class AudioDeviceMonitor {
public:
    // `queue`: the control queue; not owned, outlives this. `listener` runs on it.
    AudioDeviceMonitor(platform::SerialQueue& queue, std::shared_ptr<AudioDeviceSystem> system, std::function<void()> listener);
    ~AudioDeviceMonitor();
    AudioDeviceMonitor(const AudioDeviceMonitor&) = delete;
    AudioDeviceMonitor& operator=(const AudioDeviceMonitor&) = delete;

    void startListening();
    // Which device's departure matters. A removal of any source already notifies, so this only
    // remembers the device for the owner.
    void watch(std::optional<uint32_t> objectID);
    void stop();
    // While the sound server can't be reached its device notifications can't come either: asks
    // it again every second and notifies the listener once it answers, as a device change
    // would. Nothing when it answers now.
    void awaitServer();
    static constexpr int64_t kServerCheckIntervalNs = 1'000'000'000;

    bool isListening() const { return m_isListening; }
    std::optional<uint32_t> watchedDevice() const { return m_watchedDevice; }

private:
    platform::SerialQueue& m_queue;   // not owned; outlives this
    const std::shared_ptr<AudioDeviceSystem> m_system;
    // Shared with the hops in flight, so that none runs the listener after this is gone.
    const std::shared_ptr<std::function<void()>> m_listener;
    bool m_isListening = false;
    platform::TimerHandle m_serverCheck;
    std::optional<uint32_t> m_watchedDevice;
};

}  // namespace norvale
