#pragma once
// Stills of a movie: the picture of its first video track showing at a time, turned the way
// the track asks to be shown and scaled down to fit a largest size, keeping its aspect ratio.
// Blocking decode work; run it off the GUI thread. Stateless.

#include "platform/core/Expected.h"
#include "platform/core/Geometry.h"
#include "platform/core/MediaTime.h"
#include "platform/media/Asset.h"
#include "platform/media/MediaError.h"
#include "platform/media/PixelBuffer.h"

namespace norvale::platform {

class ImageGenerator {
public:
    ImageGenerator() = delete;

    // A BGRA picture no wider and no higher than `maximumSize` (never enlarged). Fails when the
    // asset has no video track or no frame can be decoded.
    static Expected<PixelBuffer, MediaError> copyImage(const Asset& asset, MediaTime time, Size maximumSize);

    // The picture turned clockwise by a multiple of 90 degrees.
    static PixelBuffer rotated(const PixelBuffer& bgra, int clockwiseDegrees);
};

}  // namespace norvale::platform
