/*
 * Runs a camera stream on its own thread from start to stop. The owner and the thread share
 * m_stream and two atomic flags: stop raises one, which the loop checks between dequeues, and
 * m_running falls when either side ends the reading. Both callbacks run on the reader thread, so
 * neither may call stop, which joins that thread.
 */
#include "camera/CameraReader.h"

#include "platform/camera/CameraFrameDecoder.h"

namespace norvale {

namespace {
// How long one dequeue may wait before the reader looks at its stop flag again.
constexpr int kDequeueWaitMs = 50;
}

CameraReader::CameraReader(std::unique_ptr<platform::CameraStream> stream, platform::CameraNode node)
    : m_stream(std::move(stream)), m_node(std::move(node)) {}

CameraReader::~CameraReader() {
    stop();
    m_stream.reset();
}

platform::Expected<void, platform::CameraDeviceError> CameraReader::start(const platform::CameraNodeFormat& format,
                                                                         double framesPerSecond, FrameHandler onFrame,
                                                                         ErrorHandler onError) {
    // Joins an earlier thread, even one that ended on an error: assigning over a joinable
    // std::thread terminates the program.
    stop();
    auto started = m_stream->start(format, framesPerSecond);
    if (!started) return started;
    m_stopRequested.store(false);
    // Set before the thread exists, so that a failure in its first dequeue is not overwritten.
    m_running.store(true);
    m_thread = std::thread([this, onFrame = std::move(onFrame), onError = std::move(onError)] { run(onFrame, onError); });
    return {};
}

void CameraReader::stop() {
    m_stopRequested.store(true);
    if (m_thread.joinable()) m_thread.join();
    m_running.store(false);
    // Comes after the join, so no dequeue is under way.
    m_stream->stopStreaming();
}

void CameraReader::run(FrameHandler onFrame, ErrorHandler onError) {
    platform::CameraFrameDecoder decoder;
    while (!m_stopRequested.load()) {
        auto dequeued = m_stream->dequeue(kDequeueWaitMs);
        if (!dequeued) {
            m_running.store(false);
            if (!m_stopRequested.load()) onError(dequeued.error());
            return;
        }
        if (!*dequeued) continue;
        const platform::RawCameraFrame& raw = **dequeued;
        platform::PixelBuffer picture = decoder.decode(raw);
        if (picture.isNull()) continue;   // a torn frame; the next one will do
        onFrame(platform::SampleBuffer::video(std::move(picture), platform::MediaTime(raw.timestampNs, 1'000'000'000)));
    }
}

}  // namespace norvale
