#include "app/CaptureDeviceWatch.h"

#include "platform/camera/DeviceDirectoryWatch.h"
#include "platform/core/CaptureDeviceNotifications.h"
#include "platform/sound/PulseSourceMonitor.h"

namespace norvale {

CaptureDeviceWatch::CaptureDeviceWatch(platform::NotificationCenter& center, const std::string& deviceDirectory)
    : m_cameras(platform::DeviceDirectoryWatch::postingCameraChanges(deviceDirectory, center)) {
    auto monitor = platform::PulseSourceMonitor::connect();
    if (!monitor) return;
    auto listening = (*monitor)->setListener([&center](platform::PulseSourceMonitor::Change change, uint32_t) {
        // A new default source is not a device coming or going.
        if (change == platform::PulseSourceMonitor::Change::serverChanged) return;
        center.post(QString::fromLatin1(platform::kCaptureDevicesChangedNotification));
    });
    if (listening) m_sources = std::move(*monitor);
}

CaptureDeviceWatch::~CaptureDeviceWatch() {
    if (m_sources) (void)m_sources->setListener(nullptr);
}

}  // namespace norvale
