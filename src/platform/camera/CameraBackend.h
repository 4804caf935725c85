#pragma once
// The seam under the camera: list capture nodes, open one, stream a format from it, dequeue raw
// frames, stop. The real backend speaks V4L2; tests put a backend of frames behind it. A node
// streams to one consumer at a time: a second stream on it fails with `busy`.

#include "platform/camera/CameraDeviceError.h"
#include "platform/camera/CameraNode.h"
#include "platform/core/Expected.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace norvale::platform {

// One frame as the node delivered it (MJPEG, YUYV, NV12 or YU12 bytes), copied out of the
// node's buffer so the buffer goes straight back to the driver.
struct RawCameraFrame {
    uint32_t pixelFormat = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bytes;
    // Host time (CLOCK_MONOTONIC ns) of the frame: the driver's when it stamps on the
    // monotonic clock, else the moment it was dequeued.
    int64_t timestampNs = 0;
};

// An open node; destroying it stops streaming, frees its buffers and closes the node.
class CameraStream {
public:
    virtual ~CameraStream() = default;
    // Sets the format and the frame rate, allocates and maps the buffers, turns streaming on.
    virtual Expected<void, CameraDeviceError> start(const CameraNodeFormat& format, double framesPerSecond) = 0;
    // Waits up to `timeoutMs` for a frame; no frame (and no error) when none came in time.
    virtual Expected<std::optional<RawCameraFrame>, CameraDeviceError> dequeue(int timeoutMs) = 0;
    // Turns streaming off and frees the buffers; the node stays open.
    virtual void stopStreaming() = 0;
    // The format streaming now, or the node's current one before start().
    virtual CameraNodeFormat activeFormat() const = 0;
};

// Whether this user may open camera nodes at all.
enum class CameraAccess {
    noNodes,   // there is no node to ask
    granted,   // at least one node opens
    denied,    // nodes exist and every open failed for lack of permission
};

class CameraBackend {
public:
    virtual ~CameraBackend() = default;
    virtual CameraAccess access() = 0;
    // Video capture nodes, in device order; metadata and output nodes are left out.
    virtual std::vector<CameraNode> listNodes() = 0;
    virtual Expected<std::unique_ptr<CameraStream>, CameraDeviceError> open(const CameraNode& node) = 0;
};

}  // namespace norvale::platform
