#pragma once
// Scales and converts pictures between pixel buffers with libswscale: a rectangle of the source
// onto the whole destination, between BGRA, NV12 and planar 4:2:0, with BT.709 video-range
// coefficients.
// Keeps its scaler between calls of the same shape. Used from one thread at a time.

#include "platform/media/PixelBuffer.h"

#include <memory>

namespace norvale::platform {

enum class ScaleFilter { bilinear, lanczos };

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

class FrameScaler {
public:
    FrameScaler();
    ~FrameScaler();
    FrameScaler(const FrameScaler&) = delete;
    FrameScaler& operator=(const FrameScaler&) = delete;

    // `crop` (top-left origin) must lie inside the source; in 4:2:0 its origin is taken down to
    // even numbers. False when the scaler cannot be made.
    bool scale(const PixelBuffer& source, const PixelRect& crop, const PixelBuffer& destination, ScaleFilter filter);
    bool scale(const PixelBuffer& source, const PixelBuffer& destination, ScaleFilter filter) {
        return scale(source, PixelRect{0, 0, source.width(), source.height()}, destination, filter);
    }

private:
    struct Private;
    const std::unique_ptr<Private> d;
};

}  // namespace norvale::platform
