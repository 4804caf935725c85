#pragma once
// Stills of a movie: the picture of its first video track showing at a time, turned the way
// the track asks to be shown and scaled down to fit a largest size, keeping its aspect ratio.
// Each picture is converted from the decoder's frame to its final size in one scaling step.
// Blocking decode work; run it off the GUI thread. Stateless.

#include "platform/core/Expected.h"
#include "platform/core/Geometry.h"
#include "platform/core/MediaTime.h"
#include "platform/media/Asset.h"
#include "platform/media/MediaError.h"
#include "platform/media/PixelBuffer.h"

#include <functional>
#include <stop_token>
#include <vector>

namespace norvale::platform {

class ImageGenerator {
public:
    ImageGenerator() = delete;

    // A BGRA picture no wider and no higher than `maximumSize` (never enlarged). Fails when the
    // asset has no video track or no frame can be decoded.
    static Expected<PixelBuffer, MediaError> copyImage(const Asset& asset, MediaTime time, Size maximumSize);

    // A picture within the tolerance of each requested time, in the order given, each handed to
    // `deliver` with its requested time (or the error that left that time without one). A
    // frame anywhere in [time - before, time + after] will do: decoding starts at the key frame
    // at or before time + after, which is the picture itself when it lies in that window, and
    // times close together go on decoding forward instead of seeking. Where no frame lies in the
    // window (a picture held still) the one showing at the time is given. Stops before the next
    // time once `stop` is requested.
    using Delivery = std::function<void(MediaTime requested, Expected<PixelBuffer, MediaError> picture)>;
    static void generateImages(const Asset& asset, const std::vector<MediaTime>& times, Size maximumSize,
                               MediaTime toleranceBefore, MediaTime toleranceAfter, std::stop_token stop,
                               const Delivery& deliver);

    // The decoded picture's pixel size (before turning) that fits `maximumSize` as shown.
    static Size fittedPixelSize(const AssetTrack& track, Size maximumSize);

    // The picture turned clockwise by a multiple of 90 degrees.
    static PixelBuffer rotated(const PixelBuffer& bgra, int clockwiseDegrees);
};

}  // namespace norvale::platform
