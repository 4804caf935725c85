/*
 * Reports changes of cameras and sound sources as one notification on the given center. The camera
 * half is set up once in the constructor; the sound half is checkServer, which runs on m_queue at
 * construction and then on a timer. A check returns early while the connection holds, and
 * otherwise drops the old monitor and tries a new one. m_missedServer carries a failed or lost
 * connection over to the check that succeeds.
 */
#include "app/CaptureDeviceWatch.h"

#include "platform/camera/DeviceDirectoryWatch.h"
#include "platform/core/CaptureDeviceNotifications.h"
#include "platform/core/Logger.h"
#include "platform/sound/PulseSourceMonitor.h"

namespace norvale {

CaptureDeviceWatch::CaptureDeviceWatch(platform::NotificationCenter& center, const std::string& deviceDirectory, Connect connect)
    : m_center(center),
      m_cameras(platform::DeviceDirectoryWatch::postingCameraChanges(deviceDirectory, center)),
      m_queue(std::string(platform::kBundleIdentifier) + ".device-watch") {
    // The synchronous form returns after the first attempt, so watchesSources() already has its
    // answer when the constructor ends.
    if (connect == Connect::now) m_queue.sync([this] { checkServer(); });
    else m_queue.async([this] { checkServer(); });
    // 500,000,000 ns is half a second, so a returning server is noticed at about the second check
    // per second at the latest.
    m_checks = m_queue.every(kServerCheckIntervalNs, [this] { checkServer(); });
}

CaptureDeviceWatch::~CaptureDeviceWatch() {
    // The timer stops first, then the synchronous block waits for work already queued and releases
    // the monitor on its own queue. Without that wait a check could run on members being
    // destroyed.
    m_checks.cancel();
    m_queue.sync([this] {
        if (m_sources) (void)m_sources->setListener(nullptr);
        m_sources.reset();
    });
}

void CaptureDeviceWatch::checkServer() {
    NORVALE_ASSERT_ON(m_queue);
    if (m_sources && m_sources->isConnected()) return;
    if (m_sources) {
        // The server went away (or restarted): its sources are no longer followed.
        (void)m_sources->setListener(nullptr);
        m_sources.reset();
        m_watchesSources = false;
        m_missedServer = true;
    }
    auto monitor = platform::PulseSourceMonitor::connect();
    if (!monitor) {
        m_missedServer = true;
        return;
    }
    platform::NotificationCenter* center = &m_center;
    auto listening = (*monitor)->setListener([center](platform::PulseSourceMonitor::Change change, uint32_t) {
        // A new default source is not a device coming or going.
        if (change == platform::PulseSourceMonitor::Change::serverChanged) return;
        center->post(QString::fromLatin1(platform::kCaptureDevicesChangedNotification));
    });
    // The local monitor is dropped here and m_sources stays null, so the next check starts afresh.
    if (!listening) {
        m_missedServer = true;
        return;
    }
    m_sources = std::move(*monitor);
    m_watchesSources = true;
    // What the server has now may differ from what was listed while it was missing.
    if (m_missedServer) m_center.post(QString::fromLatin1(platform::kCaptureDevicesChangedNotification));
    m_missedServer = false;
}

}  // namespace norvale
