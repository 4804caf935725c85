#include "platform/media/ImageGenerator.h"

#include "platform/media/AssetReader.h"
#include "platform/media/FrameScaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace norvale::platform {

PixelBuffer ImageGenerator::rotated(const PixelBuffer& bgra, int clockwiseDegrees) {
    const int turn = ((clockwiseDegrees / 90) % 4 + 4) % 4;
    if (turn == 0 || bgra.isNull()) return bgra;
    const int w = bgra.width(), h = bgra.height();
    const bool sideways = turn % 2 == 1;
    PixelBuffer out = PixelBuffer::create(PixelFormat::bgra, sideways ? h : w, sideways ? w : h);
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(bgra.planeData(0) + static_cast<size_t>(y) * bgra.bytesPerRow(0));
        for (int x = 0; x < w; ++x) {
            int ox = x, oy = y;
            if (turn == 1) ox = h - 1 - y, oy = x;
            else if (turn == 2) ox = w - 1 - x, oy = h - 1 - y;
            else ox = y, oy = w - 1 - x;
            auto* target = reinterpret_cast<uint32_t*>(out.planeData(0) + static_cast<size_t>(oy) * out.bytesPerRow(0));
            target[ox] = row[x];
        }
    }
    return out;
}

Expected<PixelBuffer, MediaError> ImageGenerator::copyImage(const Asset& asset, MediaTime time, Size maximumSize) {
    const auto tracks = asset.tracks(MediaType::video);
    if (tracks.empty()) return unexpected(MediaError::other(QStringLiteral("The movie has no video track.")));
    const AssetTrack& track = tracks.front();
    AssetReader::Options options;
    options.startTime = time;
    auto reader = AssetReader::create(asset, track, options);
    if (!reader) return unexpected(reader.error());
    std::optional<SampleBuffer> sample = (*reader)->copyNextSampleBuffer();
    if (!sample && time.isNumeric() && time > MediaTime::zero()) {
        // A time past the last frame (a movie shorter than it claims): its first frame will do.
        reader = AssetReader::create(asset, track);
        if (!reader) return unexpected(reader.error());
        sample = (*reader)->copyNextSampleBuffer();
    }
    if (!sample || sample->pixelBuffer().isNull()) {
        const auto error = (*reader)->error();
        return unexpected(error ? *error : MediaError::other(QStringLiteral("The movie has no picture to show.")));
    }
    const PixelBuffer& picture = sample->pixelBuffer();
    const bool sideways = (track.rotationDegrees / 90) % 2 == 1;
    // The fit is for the picture as shown, so a sideways track fits its turned sides.
    const double shownWidth = sideways ? picture.height() : picture.width();
    const double shownHeight = sideways ? picture.width() : picture.height();
    const double scale = std::min({1.0, maximumSize.width / shownWidth, maximumSize.height / shownHeight});
    const int width = std::max(1, static_cast<int>(std::lround(picture.width() * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(picture.height() * scale)));
    PixelBuffer scaled = picture;
    if (width != picture.width() || height != picture.height() || picture.format() != PixelFormat::bgra) {
        scaled = PixelBuffer::create(PixelFormat::bgra, width, height);
        FrameScaler scaler;
        if (!scaler.scale(picture, scaled, ScaleFilter::lanczos))
            return unexpected(MediaError::other(QStringLiteral("The picture couldn’t be scaled.")));
    }
    return rotated(scaled, track.rotationDegrees);
}

}  // namespace norvale::platform
