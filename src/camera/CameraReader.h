#pragma once
// Streams one open camera node: a reader thread dequeues raw frames, decodes them into pooled
// NV12 buffers and hands each picture on; a failure of the node ends the reading and is
// reported once. The reader thread stays a thin loop: what it reports is hopped onto the
// owner's queue by the callbacks. Owned and driven from the owner's queue.

#include "platform/camera/CameraBackend.h"
#include "platform/media/SampleBuffer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace norvale {

class CameraReader {
public:
    using FrameHandler = std::function<void(const platform::SampleBuffer& frame)>;
    using ErrorHandler = std::function<void(const platform::CameraDeviceError& error)>;

    CameraReader(std::unique_ptr<platform::CameraStream> stream, platform::CameraNode node);
    // Stops reading, turns streaming off, frees the buffers and closes the node.
    ~CameraReader();
    CameraReader(const CameraReader&) = delete;
    CameraReader& operator=(const CameraReader&) = delete;

    const platform::CameraNode& node() const { return m_node; }
    // Streams `format` at `framesPerSecond` and starts the reader thread.
    platform::Expected<void, platform::CameraDeviceError> start(const platform::CameraNodeFormat& format, double framesPerSecond,
                                                                FrameHandler onFrame, ErrorHandler onError);
    // Ends the reader thread and turns streaming off; the node stays open.
    void stop();
    // Streaming, and the node has not failed since.
    bool isRunning() const { return m_running.load(); }
    platform::CameraNodeFormat activeFormat() const { return m_stream->activeFormat(); }

private:
    void run(FrameHandler onFrame, ErrorHandler onError);

    std::unique_ptr<platform::CameraStream> m_stream;
    const platform::CameraNode m_node;
    std::thread m_thread;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_running{false};
};

}  // namespace norvale
