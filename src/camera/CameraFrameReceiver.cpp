/*
 * Hands camera frames to the sink of a take, if one is attached, and counts the frames lost
 * meanwhile. Delivery runs on the receiver's own queue, while the sink can be set or queried from
 * other threads under the mutex.
 */
#include "camera/CameraFrameReceiver.h"

#include "platform/core/Logger.h"

namespace norvale {

namespace {
constexpr int64_t kDropLogInterval = 30;
}

CameraFrameReceiver::CameraFrameReceiver() : m_queue(std::string(platform::kBundleIdentifier) + ".camera.frames") {}

void CameraFrameReceiver::deliver(const platform::SampleBuffer& frame) {
    NORVALE_ASSERT_ON(m_queue);
    // Held for the hand-off, so a sink is never detached while it is being given a frame.
    std::lock_guard lock(m_mutex);
    if (!m_sink) return;
    m_sink->appendCameraFrame(frame);
}

// Losses count only while a sink is attached, since without one no take misses them.
void CameraFrameReceiver::frameDropped() {
    bool attached;
    {
        std::lock_guard lock(m_mutex);
        attached = m_sink != nullptr;
    }
    if (attached) countDrop();
}

void CameraFrameReceiver::setSourceClockIsHostClock(bool isHostClock) {
    platform::logInfo(lcCamera(), QStringLiteral("Camera clock is the host clock: %1").arg(isHostClock ? 1 : 0));
}

void CameraFrameReceiver::setSink(std::shared_ptr<CameraRecordingSink> sink) {
    // Read before the move below empties the pointer.
    const bool attaching = sink != nullptr;
    {
        std::lock_guard lock(m_mutex);
        m_sink = std::move(sink);
    }
    // Each newly attached sink starts its own count; detaching keeps the total.
    if (attaching) m_dropped.store(0);
}

bool CameraFrameReceiver::hasSink() const {
    std::lock_guard lock(m_mutex);
    return m_sink != nullptr;
}

void CameraFrameReceiver::countDrop() {
    // fetch_add returns the old value, hence the + 1. Drops 1, 30, 60 and so on are logged, which
    // keeps a slow sink from flooding the log.
    const int64_t n = m_dropped.fetch_add(1) + 1;
    if (n == 1 || n % kDropLogInterval == 0) platform::logError(lcCamera(), QStringLiteral("Dropped camera frames: %1").arg(n));
}

}  // namespace norvale
