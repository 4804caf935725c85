#pragma once
// Posts the one "capture devices changed" notification whenever a camera node appears, vanishes
// or changes permissions in the device directory, or a sound source arrives or leaves on the
// sound server (a sound card's output arriving or leaving shows as its monitor source). Either
// half may be missing (no such directory, no server); the other still works. The sound half
// lives on a queue of its own: it asks for a server that is not there (yet, or any more) every
// check interval, each time for a bounded while, and a server that comes back counts as a
// change, since its sources may differ.

#include "platform/core/NotificationCenter.h"
#include "platform/core/SerialQueue.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace norvale {

namespace platform {
class DeviceDirectoryWatch;
class PulseSourceMonitor;
}  // namespace platform

class CaptureDeviceWatch {
public:
    // How the sound half first reaches the server: at once, or on its queue so that the caller
    // (the GUI thread) never waits for a slow or missing server.
    enum class Connect { now, inBackground };

    // `center` outlives the watch.
    explicit CaptureDeviceWatch(platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter(),
                                const std::string& deviceDirectory = "/dev", Connect connect = Connect::now);
    // Waits at most for one bounded connection attempt in progress.
    ~CaptureDeviceWatch();
    CaptureDeviceWatch(const CaptureDeviceWatch&) = delete;
    CaptureDeviceWatch& operator=(const CaptureDeviceWatch&) = delete;

    bool watchesCameras() const { return m_cameras != nullptr; }
    // Whether the sound server's sources are followed now: false until the server answered,
    // and while it is gone.
    bool watchesSources() const { return m_watchesSources.load(); }

    static constexpr int64_t kServerCheckIntervalNs = 500'000'000;

private:
    void checkServer();   // on m_queue

    platform::NotificationCenter& m_center;   // not owned; outlives this
    std::unique_ptr<platform::DeviceDirectoryWatch> m_cameras;
    platform::SerialQueue m_queue;
    std::unique_ptr<platform::PulseSourceMonitor> m_sources;   // used on m_queue
    bool m_missedServer = false;                               // on m_queue: a check found no server
    platform::TimerHandle m_checks;
    std::atomic<bool> m_watchesSources{false};
};

}  // namespace norvale
