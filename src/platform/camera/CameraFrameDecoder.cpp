/*
 * Turns raw camera frames into NV12 pixel buffers, and mirrors such buffers left to right.
 * decode() sends MJPEG through an FFmpeg decoder and lays plane pointers over the bytes of the
 * uncompressed formats; both paths end in convert(), which scales nothing but changes layout and
 * colour. Decoder, scaler and buffer pool are kept from frame to frame, so one instance carries
 * state and frames go through it one after another. Whatever cannot be decoded gives an empty
 * PixelBuffer.
 */
#include "platform/camera/CameraFrameDecoder.h"

#include "platform/media/FFmpegHandles.h"
#include "platform/media/PixelBufferPool.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <cstring>
#include <optional>

namespace norvale::platform {

namespace {
constexpr size_t kIdleBuffers = 6;
}

struct CameraFrameDecoder::Private {
    CodecContextPtr jpeg;
    FramePtr decoded{av_frame_alloc()};
    PacketPtr packet{av_packet_alloc()};
    SwsPtr scaler;
    // What the scaler was built for; convert() rebuilds it when one of these four differs from the
    // frame at hand.
    AVPixelFormat scalerFormat = AV_PIX_FMT_NONE;
    int scalerWidth = 0;
    int scalerHeight = 0;
    bool scalerFullRange = false;
    std::unique_ptr<PixelBufferPool> pool;

    // Opened on the first MJPEG frame, so uncompressed streams never need it. A failed open resets
    // the context, and the next frame tries again.
    bool openJpeg() {
        if (jpeg) return true;
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        if (!codec) return false;
        jpeg.reset(avcodec_alloc_context3(codec));
        if (!jpeg || avcodec_open2(jpeg.get(), codec, nullptr) < 0) {
            jpeg.reset();
            return false;
        }
        return true;
    }

    PixelBuffer convert(const uint8_t* const planes[4], const int strides[4], AVPixelFormat format, int width, int height,
                        bool fullRange) {
        // NV12 stores one chroma pair for each 2x2 block of pixels, so odd sizes are refused.
        if (width <= 0 || height <= 0 || (width & 1) || (height & 1)) return {};
        if (!scaler || scalerFormat != format || scalerWidth != width || scalerHeight != height || scalerFullRange != fullRange) {
            scaler.reset(sws_getContext(width, height, format, width, height, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr));
            if (!scaler) return {};
            // Describes the input as BT.601 in the given range and the output as BT.709 in limited
            // range. 1 << 16 is 1.0 in fixed point, leaving contrast and saturation unchanged.
            sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(SWS_CS_ITU601), fullRange ? 1 : 0,
                                     sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
            scalerFormat = format;
            scalerWidth = width;
            scalerHeight = height;
            scalerFullRange = fullRange;
        }
        if (!pool || !pool->makes(PixelFormat::nv12, width, height))
            pool = std::make_unique<PixelBufferPool>(PixelFormat::nv12, width, height, kIdleBuffers);
        PixelBuffer out = pool->make();
        uint8_t* dst[4] = {out.planeData(0), out.planeData(1), nullptr, nullptr};
        int dstStrides[4] = {out.bytesPerRow(0), out.bytesPerRow(1), 0, 0};
        // sws_scale() returns the rows written; fewer than the full height counts as failure.
        if (sws_scale(scaler.get(), planes, strides, 0, height, dst, dstStrides) != height) return {};
        return out;
    }
};

CameraFrameDecoder::CameraFrameDecoder() : d(std::make_unique<Private>()) {}
CameraFrameDecoder::~CameraFrameDecoder() = default;

PixelBuffer CameraFrameDecoder::decode(const RawCameraFrame& frame) {
    const int w = frame.width;
    const int h = frame.height;
    if (frame.pixelFormat == kPixelFormatMJPEG) {
        if (!d->openJpeg() || frame.bytes.empty()) return {};
        d->packet->data = const_cast<uint8_t*>(frame.bytes.data());
        d->packet->size = static_cast<int>(frame.bytes.size());
        const int sent = avcodec_send_packet(d->jpeg.get(), d->packet.get());
        // The packet only borrows the frame's bytes. It is cleared before the result is checked,
        // so no pointer to the caller's data remains on failure either.
        d->packet->data = nullptr;
        d->packet->size = 0;
        if (sent < 0) return {};
        av_frame_unref(d->decoded.get());
        if (avcodec_receive_frame(d->jpeg.get(), d->decoded.get()) < 0) return {};
        AVFrame* f = d->decoded.get();
        auto format = static_cast<AVPixelFormat>(f->format);
        // JPEG is full range; the decoder says so with its yuvj formats or the range field.
        const bool fullRange = f->color_range != AVCOL_RANGE_MPEG;
        // The yuvj formats have the same layout as the plain ones and merely imply full range. The
        // range is passed separately, so the plain names suffice.
        switch (format) {
        case AV_PIX_FMT_YUVJ420P: format = AV_PIX_FMT_YUV420P; break;
        case AV_PIX_FMT_YUVJ422P: format = AV_PIX_FMT_YUV422P; break;
        case AV_PIX_FMT_YUVJ444P: format = AV_PIX_FMT_YUV444P; break;
        default: break;
        }
        return d->convert(f->data, f->linesize, format, f->width, f->height, fullRange);
    }
    AVPixelFormat format;
    switch (frame.pixelFormat) {
    case kPixelFormatYUYV: format = AV_PIX_FMT_YUYV422; break;
    case kPixelFormatNV12: format = AV_PIX_FMT_NV12; break;
    case kPixelFormatYU12: format = AV_PIX_FMT_YUV420P; break;
    default: return {};
    }
    uint8_t* planes[4] = {};
    int strides[4] = {};
    // Alignment 1 means rows without padding: 640x480 YUYV needs 640 * 2 * 480 = 614400 bytes. A
    // shorter frame is refused, so the scaler does not read past its end; extra bytes are ignored.
    const int needed = av_image_fill_arrays(planes, strides, frame.bytes.data(), format, w, h, 1);
    if (needed < 0 || frame.bytes.size() < static_cast<size_t>(needed)) return {};
    // Uncompressed frames are taken as limited range.
    return d->convert(planes, strides, format, w, h, false);
}

PixelBuffer mirroredCopy(const PixelBuffer& source) {
    // Null and non-NV12 buffers come back unmirrored.
    if (source.isNull() || source.format() != PixelFormat::nv12) return source;
    PixelBuffer out = PixelBuffer::create(PixelFormat::nv12, source.width(), source.height());
    const int w = source.width();
    for (int y = 0; y < source.planeHeight(0); ++y) {
        const uint8_t* in = source.planeData(0) + static_cast<size_t>(y) * source.bytesPerRow(0);
        uint8_t* o = out.planeData(0) + static_cast<size_t>(y) * out.bytesPerRow(0);
        for (int x = 0; x < w; ++x) o[x] = in[w - 1 - x];
    }
    // Rounded up, so a width of 5 has 3 chroma pairs.
    const int pairs = (w + 1) / 2;
    for (int y = 0; y < source.planeHeight(1); ++y) {
        const uint8_t* in = source.planeData(1) + static_cast<size_t>(y) * source.bytesPerRow(1);
        uint8_t* o = out.planeData(1) + static_cast<size_t>(y) * out.bytesPerRow(1);
        for (int x = 0; x < pairs; ++x) {
            // Both bytes of a pair move together, as reversing single bytes would swap Cb and Cr.
            // With 2 pairs, output bytes 0 and 1 come from input bytes 2 and 3.
            o[2 * x] = in[2 * (pairs - 1 - x)];
            o[2 * x + 1] = in[2 * (pairs - 1 - x) + 1];
        }
    }
    return out;
}

}  // namespace norvale::platform
