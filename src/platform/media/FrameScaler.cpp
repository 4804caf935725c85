/*
 * Scales a crop of one pixel buffer to fill another, converting the pixel format on the way,
 * through swscale. A call checks the crop, gets a context for the sizes, formats and filter, then
 * points swscale at the crop's corner in each plane. The context is kept between calls, so
 * repeated calls of the same shape reuse it, and two threads must not share one scaler at once.
 */
#include "platform/media/FrameScaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace norvale::platform {

namespace {
AVPixelFormat avFormat(PixelFormat format) {
    switch (format) {
    case PixelFormat::bgra: return AV_PIX_FMT_BGRA;
    case PixelFormat::nv12: return AV_PIX_FMT_NV12;
    case PixelFormat::yuv420p: return AV_PIX_FMT_YUV420P;
    }
    return AV_PIX_FMT_BGRA;
}
}  // namespace

struct FrameScaler::Private {
    SwsContext* context = nullptr;
    ~Private() { sws_freeContext(context); }
};

FrameScaler::FrameScaler() : d(std::make_unique<Private>()) {}
FrameScaler::~FrameScaler() = default;

bool FrameScaler::scale(const PixelBuffer& source, const PixelRect& crop, const PixelBuffer& destination,
                        ScaleFilter filter) {
    if (source.isNull() || destination.isNull() || crop.width <= 0 || crop.height <= 0) return false;
    // The plane pointers below rely on this check. A crop may touch the edge: x 1820 with width
    // 100 fits a source 1920 wide, x 1821 does not.
    if (crop.x < 0 || crop.y < 0 || crop.x + crop.width > source.width() || crop.y + crop.height > source.height())
        return false;
    // The careful filter also rounds exactly and interpolates chroma at full width; the fast one
    // takes swscale's quick paths.
    const int flags = filter == ScaleFilter::lanczos ? SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT : SWS_BILINEAR;
    SwsContext* next = sws_getCachedContext(d->context, crop.width, crop.height, avFormat(source.format()),
                                            destination.width(), destination.height(), avFormat(destination.format()),
                                            flags, nullptr, nullptr, nullptr);
    if (!next) return false;
    if (next != d->context) {
        d->context = next;
        // Both sides use the BT.709 matrix; BGRA counts as full range (1), the YUV formats as
        // limited (0).
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
        int* inv = nullptr;
        int* table = nullptr;
        int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
        if (sws_getColorspaceDetails(d->context, &inv, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation) >= 0)
            sws_setColorspaceDetails(d->context, coefficients, source.format() == PixelFormat::bgra ? 1 : 0, coefficients,
                                     destination.format() == PixelFormat::bgra ? 1 : 0, brightness, contrast, saturation);
    }
    const uint8_t* sourcePlanes[4] = {};
    int sourceStrides[4] = {};
    if (source.format() != PixelFormat::bgra) {
        // Chroma has one sample per 2×2 luma pixels, so the corner rounds down to even to keep the
        // planes aligned. A crop at (5, 7) starts at luma (4, 6) and chroma row 3, at byte 4 in
        // NV12, whose U and V interleave, or byte 2 in planar.
        const int x = crop.x & ~1;
        const int y = crop.y & ~1;
        const int chromaX = source.format() == PixelFormat::nv12 ? x : x / 2;
        sourcePlanes[0] = source.planeData(0) + static_cast<size_t>(y) * source.bytesPerRow(0) + x;
        sourceStrides[0] = source.bytesPerRow(0);
        for (int p = 1; p < source.planeCount(); ++p) {
            sourcePlanes[p] = source.planeData(p) + static_cast<size_t>(y / 2) * source.bytesPerRow(p) + chromaX;
            sourceStrides[p] = source.bytesPerRow(p);
        }
    } else {
        sourcePlanes[0] = source.planeData(0) + static_cast<size_t>(crop.y) * source.bytesPerRow(0) + crop.x * 4;
        sourceStrides[0] = source.bytesPerRow(0);
    }
    uint8_t* destinationPlanes[4] = {destination.planeData(0), destination.planeData(1), destination.planeData(2)};
    int destinationStrides[4] = {destination.bytesPerRow(0), destination.bytesPerRow(1), destination.bytesPerRow(2)};
    // Row 0 is the crop's first row, as the pointers already stand there.
    return sws_scale(d->context, sourcePlanes, sourceStrides, 0, crop.height, destinationPlanes, destinationStrides) > 0;
}

}  // namespace norvale::platform
