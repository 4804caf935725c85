#include "app/CaptureDeviceWatch.h"

#include "platform/camera/DeviceDirectoryWatch.h"
#include "platform/core/CaptureDeviceNotifications.h"
#include "platform/sound/PulseSourceMonitor.h"

namespace norvale {

CaptureDeviceWatch::CaptureDeviceWatch(platform::NotificationCenter& center, const std::string& deviceDirectory, Connect connect)
    : m_cameras(platform::DeviceDirectoryWatch::postingCameraChanges(deviceDirectory, center)) {
    if (connect == Connect::now) {
        connectSources(center);
    } else {
        m_connecting = std::thread([this, &center] { connectSources(center); });
    }
}

CaptureDeviceWatch::~CaptureDeviceWatch() {
    if (m_connecting.joinable()) m_connecting.join();
    if (m_sources) (void)m_sources->setListener(nullptr);
}

void CaptureDeviceWatch::connectSources(platform::NotificationCenter& center) {
    auto monitor = platform::PulseSourceMonitor::connect();
    if (!monitor) return;
    auto listening = (*monitor)->setListener([&center](platform::PulseSourceMonitor::Change change, uint32_t) {
        // A new default source is not a device coming or going.
        if (change == platform::PulseSourceMonitor::Change::serverChanged) return;
        center.post(QString::fromLatin1(platform::kCaptureDevicesChangedNotification));
    });
    if (!listening) return;
    m_sources = std::move(*monitor);
    m_watchesSources = true;
}

}  // namespace norvale
