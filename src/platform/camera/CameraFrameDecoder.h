#pragma once
// Turns raw camera frames (MJPEG, YUYV, NV12, YU12) into NV12 pixel buffers in BT.709 video
// range, the form the movie writer expects, from a pool that is remade when the size changes.
// JPEG pictures are full range and camera YUV is BT.601: both are converted, or colours shift.
// Used on one thread at a time (the camera's reader).

#include "platform/camera/CameraBackend.h"
#include "platform/media/PixelBuffer.h"

#include <memory>

namespace norvale::platform {

class CameraFrameDecoder {
public:
    CameraFrameDecoder();
    ~CameraFrameDecoder();
    CameraFrameDecoder(const CameraFrameDecoder&) = delete;
    CameraFrameDecoder& operator=(const CameraFrameDecoder&) = delete;

    // A null buffer when the frame cannot be decoded (a torn JPEG, a short buffer).
    PixelBuffer decode(const RawCameraFrame& frame);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// A left-right mirror image of an NV12 buffer (for on-screen previews only).
PixelBuffer mirroredCopy(const PixelBuffer& source);

}  // namespace norvale::platform
