#pragma once
// Posts the one "capture devices changed" notification whenever a camera node appears, vanishes
// or changes permissions in the device directory, or a sound source arrives or leaves on the
// sound server. Either half may be missing (no such directory, no server); the other still works.

#include "platform/core/NotificationCenter.h"

#include <memory>
#include <string>

namespace norvale {

namespace platform {
class DeviceDirectoryWatch;
class PulseSourceMonitor;
}  // namespace platform

class CaptureDeviceWatch {
public:
    // `center` outlives the watch.
    explicit CaptureDeviceWatch(platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter(),
                                const std::string& deviceDirectory = "/dev");
    ~CaptureDeviceWatch();
    CaptureDeviceWatch(const CaptureDeviceWatch&) = delete;
    CaptureDeviceWatch& operator=(const CaptureDeviceWatch&) = delete;

    bool watchesCameras() const { return m_cameras != nullptr; }
    bool watchesSources() const { return m_sources != nullptr; }

private:
    std::unique_ptr<platform::DeviceDirectoryWatch> m_cameras;
    std::unique_ptr<platform::PulseSourceMonitor> m_sources;
};

}  // namespace norvale
