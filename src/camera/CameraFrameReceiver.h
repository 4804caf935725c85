#pragma once
// Receives every decoded camera frame on its ".camera.frames" queue and, while a take is
// attached, hands it to the take's sink; without one it drops frames silently. Frames already
// carry host-clock times (the node's monotonic stamps or the moment of dequeue), so no retiming
// is needed. Counts the frames a take did not get and logs the count at 1 and every 30th.

#include "platform/core/SerialQueue.h"
#include "platform/media/SampleBuffer.h"
#include "recording/CameraRecordingSink.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace norvale {

class CameraFrameReceiver {
public:
    CameraFrameReceiver();
    CameraFrameReceiver(const CameraFrameReceiver&) = delete;
    CameraFrameReceiver& operator=(const CameraFrameReceiver&) = delete;

    platform::SerialQueue& queue() { return m_queue; }

    // On the receiver's queue: hands the frame to the attached sink, if any.
    void deliver(const platform::SampleBuffer& frame);
    // A frame the camera discarded because the receiver fell behind; counted while a take is attached.
    void frameDropped();
    // Frames that arrive when the clock is not the host clock cannot be placed; the camera
    // says which clock it stamps with after every configuration.
    void setSourceClockIsHostClock(bool isHostClock);

    void setSink(std::shared_ptr<CameraRecordingSink> sink);
    bool hasSink() const;
    int64_t droppedCount() const { return m_dropped.load(); }

private:
    void countDrop();

    mutable std::mutex m_mutex;
    std::shared_ptr<CameraRecordingSink> m_sink;   // guarded by m_mutex
    std::atomic<int64_t> m_dropped{0};
    // Last, so it goes first: frames still queued are delivered while the sink is alive.
    platform::SerialQueue m_queue;
};

}  // namespace norvale
