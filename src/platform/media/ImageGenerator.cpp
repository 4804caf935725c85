/*
 * Pulls decoded frames out of a movie's first video track. Both entry points work out one unturned
 * target size, pass it to a reader as an option, and rotate what comes back. A single request
 * opens a reader at the requested time, while a batch shares one reader across its times and falls
 * back to the single-request path when the window yields nothing. Failures travel as errors in
 * place of a picture.
 */
#include "platform/media/ImageGenerator.h"

#include "platform/media/AssetReader.h"
#include "platform/media/FrameScaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace norvale::platform {

PixelBuffer ImageGenerator::rotated(const PixelBuffer& bgra, int clockwiseDegrees) {
    // Whole quarter turns, brought into 0 to 3 even for negative angles: -90 gives -1, then 3, and
    // 450 gives 5, then 1. The division drops a remainder, so 45 counts as no turn.
    const int turn = ((clockwiseDegrees / 90) % 4 + 4) % 4;
    if (turn == 0 || bgra.isNull()) return bgra;
    const int w = bgra.width(), h = bgra.height();
    const bool sideways = turn % 2 == 1;
    PixelBuffer out = PixelBuffer::create(PixelFormat::bgra, sideways ? h : w, sideways ? w : h);
    for (int y = 0; y < h; ++y) {
        // Rows are found by each buffer's own bytesPerRow, since a row may be padded beyond its
        // pixels.
        const auto* row = reinterpret_cast<const uint32_t*>(bgra.planeData(0) + static_cast<size_t>(y) * bgra.bytesPerRow(0));
        for (int x = 0; x < w; ++x) {
            int ox = x, oy = y;
            // In a picture 3 wide and 2 high, the top-left pixel goes to (1, 0) for one turn, (2,
            // 1) for two and (0, 2) for three.
            if (turn == 1) ox = h - 1 - y, oy = x;
            else if (turn == 2) ox = w - 1 - x, oy = h - 1 - y;
            else ox = y, oy = w - 1 - x;
            auto* target = reinterpret_cast<uint32_t*>(out.planeData(0) + static_cast<size_t>(oy) * out.bytesPerRow(0));
            target[ox] = row[x];
        }
    }
    return out;
}

Size ImageGenerator::fittedPixelSize(const AssetTrack& track, Size maximumSize) {
    const double width = track.naturalSize.width, height = track.naturalSize.height;
    if (!(width > 0) || !(height > 0)) return {};
    const bool sideways = (track.rotationDegrees / 90) % 2 == 1;
    // The fit is for the picture as shown, so a sideways track fits its turned sides.
    const double shownWidth = sideways ? height : width;
    const double shownHeight = sideways ? width : height;
    double scale = std::min(maximumSize.width / shownWidth, maximumSize.height / shownHeight);
    // A limit larger than the picture, or one that is zero or negative, leaves the full size.
    if (!(scale > 0) || !(scale < 1)) scale = 1;
    // The factor goes on the unturned sides: 1920x1080 turned by 90 within 400x400 is shown as
    // 1080x1920, so the scale is 400/1920 and the result 400x225, which becomes 225x400 once
    // turned. The floor of 1 keeps a very thin picture from rounding to nothing.
    return Size{static_cast<double>(std::max(1L, std::lround(width * scale))),
                static_cast<double>(std::max(1L, std::lround(height * scale)))};
}

namespace {

Expected<std::unique_ptr<AssetReader>, MediaError> pictureReader(const Asset& asset, const AssetTrack& track,
                                                                 Size pixels, MediaTime start) {
    AssetReader::Options options;
    options.seeksOften = true;
    options.startTime = start;
    options.pictureWidth = static_cast<int>(pixels.width);
    options.pictureHeight = static_cast<int>(pixels.height);
    return AssetReader::create(asset, track, options);
}

MediaError noPicture() { return MediaError::other(QStringLiteral("The movie has no picture to show.")); }

// The picture showing at `time`, or the first one for a time past the last frame (a movie
// shorter than it claims).
Expected<PixelBuffer, MediaError> pictureShowing(const Asset& asset, const AssetTrack& track, Size pixels, MediaTime time) {
    auto reader = pictureReader(asset, track, pixels, time);
    if (!reader) return unexpected(reader.error());
    std::optional<SampleBuffer> sample = (*reader)->copyNextSampleBuffer();
    // Only a numeric time after zero gets a second try, with an invalid start time in place of the
    // requested one.
    if (!sample && time.isNumeric() && time > MediaTime::zero()) {
        reader = pictureReader(asset, track, pixels, MediaTime::invalid());
        if (!reader) return unexpected(reader.error());
        sample = (*reader)->copyNextSampleBuffer();
    }
    if (!sample || sample->pixelBuffer().isNull()) {
        // After a second try this is the second reader's error; noPicture covers a reader that
        // reports none.
        const auto error = (*reader)->error();
        return unexpected(error ? *error : noPicture());
    }
    return ImageGenerator::rotated(sample->pixelBuffer(), track.rotationDegrees);
}

}  // namespace

Expected<PixelBuffer, MediaError> ImageGenerator::copyImage(const Asset& asset, MediaTime time, Size maximumSize) {
    const auto tracks = asset.tracks(MediaType::video);
    if (tracks.empty()) return unexpected(MediaError::other(QStringLiteral("The movie has no video track.")));
    const AssetTrack& track = tracks.front();
    return pictureShowing(asset, track, fittedPixelSize(track, maximumSize), time);
}

void ImageGenerator::generateImages(const Asset& asset, const std::vector<MediaTime>& times, Size maximumSize,
                                    MediaTime toleranceBefore, MediaTime toleranceAfter, std::stop_token stop,
                                    const Delivery& deliver) {
    const auto tracks = asset.tracks(MediaType::video);
    if (tracks.empty()) {
        for (const MediaTime& time : times) {
            if (stop.stop_requested()) return;
            deliver(time, unexpected(MediaError::other(QStringLiteral("The movie has no video track."))));
        }
        return;
    }
    const AssetTrack& track = tracks.front();
    const Size pixels = fittedPixelSize(track, maximumSize);
    // A non-numeric or negative tolerance becomes zero, so the window always contains the
    // requested time.
    if (!toleranceBefore.isNumeric() || toleranceBefore < MediaTime::zero()) toleranceBefore = MediaTime::zero();
    if (!toleranceAfter.isNumeric() || toleranceAfter < MediaTime::zero()) toleranceAfter = MediaTime::zero();

    std::unique_ptr<AssetReader> reader;
    for (const MediaTime& time : times) {
        if (stop.stop_requested()) return;
        if (!time.isNumeric()) {
            deliver(time, unexpected(noPicture()));
            continue;
        }
        const MediaTime lo = time - toleranceBefore;
        const MediaTime hi = time + toleranceAfter;
        // Made at the first numeric time and kept for later ones; if making it fails, only this
        // time gets the error and the next one tries again.
        if (!reader) {
            auto made = pictureReader(asset, track, pixels, MediaTime::invalid());
            if (!made) {
                deliver(time, unexpected(made.error()));
                continue;
            }
            reader = std::move(*made);
        }
        // Go on from where the reader is when seeking would land no later (same group of
        // pictures, already past its key frame); otherwise start at the key frame before hi.
        std::optional<MediaTime> next = reader->nextPresentationTime();
        const std::optional<MediaTime> key = reader->keyFrameTime(hi);
        // With a window of 5.8 to 6.2 and the reader at 5.0, a key frame at 4.0 means decoding on,
        // since seeking would go back; one at 6.0 means seeking, which saves the frames between. A
        // reader past hi or at its end has to seek.
        const bool goOn = next && *next <= hi && (*next >= lo || (key && *next >= *key));
        if (!goOn) {
            reader->seekToKeyFrame(hi);
            next = reader->nextPresentationTime();
        }
        while (next && *next < lo) {
            reader->skipNextSample();
            next = reader->nextPresentationTime();
        }
        if (next && *next <= hi) {
            std::optional<SampleBuffer> sample = reader->copyNextSampleBuffer();
            if (sample && !sample->pixelBuffer().isNull()) {
                deliver(time, rotated(sample->pixelBuffer(), track.rotationDegrees));
                continue;
            }
        }
        // No frame inside the window: the one showing at the time, by a reader of its own.
        deliver(time, pictureShowing(asset, track, pixels, time));
    }
}

}  // namespace norvale::platform
