#pragma once
// Posts the one "capture devices changed" notification whenever a camera node appears, vanishes
// or changes permissions in the device directory, or a sound source arrives or leaves on the
// sound server (a sound card's output arriving or leaving shows as its monitor source). Either
// half may be missing (no such directory, no server); the other still works.

#include "platform/core/NotificationCenter.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace norvale {

namespace platform {
class DeviceDirectoryWatch;
class PulseSourceMonitor;
}  // namespace platform

class CaptureDeviceWatch {
public:
    // How the sound half reaches the server: at once, or on a thread of its own so that the
    // caller (the GUI thread) never waits for a slow or missing server.
    enum class Connect { now, inBackground };

    // `center` outlives the watch.
    explicit CaptureDeviceWatch(platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter(),
                                const std::string& deviceDirectory = "/dev", Connect connect = Connect::now);
    ~CaptureDeviceWatch();
    CaptureDeviceWatch(const CaptureDeviceWatch&) = delete;
    CaptureDeviceWatch& operator=(const CaptureDeviceWatch&) = delete;

    bool watchesCameras() const { return m_cameras != nullptr; }
    // With `Connect::inBackground`, false until the server answered.
    bool watchesSources() const { return m_watchesSources.load(); }

private:
    void connectSources(platform::NotificationCenter& center);

    std::unique_ptr<platform::DeviceDirectoryWatch> m_cameras;
    std::unique_ptr<platform::PulseSourceMonitor> m_sources;   // written once, before m_watchesSources
    std::atomic<bool> m_watchesSources{false};
    std::thread m_connecting;
};

}  // namespace norvale
