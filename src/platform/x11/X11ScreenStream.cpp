#include "platform/x11/X11ScreenStream.h"

#include "platform/core/Logger.h"
#include "platform/core/UniqueFd.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/x11/X11FrameComposer.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>

namespace norvale::platform {

namespace {

constexpr int64_t kMonitorCheckNs = 500'000'000;
// Enough finished pictures to refill a writer's full video queue without allocating.
constexpr size_t kIdleFrames = 6;
// While nothing changes, the last picture goes out again this often: a still screen keeps the
// encoder and the movie's fragments going, so that a take cut short by a crash keeps all but
// its last moments. Often enough that a frame a little past a fragment's end is through an
// encoder that holds a few frames back well within a second.
constexpr int64_t kStillRepeatNs = 50'000'000;
// Frames follow the drawing on the screen: a grab goes out as soon as the server reports a
// change in the picture (drawing elsewhere waits for the next look), so that a source drawing
// at the frame rate is caught once per picture whatever its phase, rather than twice or never
// by a clock of our own at the same rate. Over time frames come no faster than the configured
// rate; one may come up to this share of the interval early (after a pause, or after a frame
// that came late because the source drew late), so that the frames keep up with a source that
// drew late once.
constexpr int64_t kEarlinessShare = 4;   // a quarter of the interval

using PixelRect = X11FrameComposer::PixelRect;

// BGRX to opaque BGRA; `src` and `dst` point at the rectangle's corner.
void copyBgra(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width, int height) {
    for (int y = 0; y < height; ++y) {
        const auto* s = reinterpret_cast<const uint32_t*>(src + y * srcStride);
        auto* d = reinterpret_cast<uint32_t*>(dst + y * dstStride);
        for (int x = 0; x < width; ++x) d[x] = s[x] | 0xff000000u;
    }
}

// The BT.709 video-range formulas of one pixel's luma and one 2×2 block's chroma (sums of its
// four samples; the division by 4 sits in the rounding shift). The vector path below computes
// exactly these.
inline uint8_t lumaOf(int b, int g, int r) { return static_cast<uint8_t>(((47 * r + 157 * g + 16 * b + 128) >> 8) + 16); }
inline uint8_t blueDifferenceOf(int sb, int sg, int sr) {
    return static_cast<uint8_t>(((-26 * sr - 87 * sg + 113 * sb + 512) >> 10) + 128);
}
inline uint8_t redDifferenceOf(int sb, int sg, int sr) {
    return static_cast<uint8_t>(((113 * sr - 103 * sg - 10 * sb + 512) >> 10) + 128);
}

// Two rows of BGRA from column `x` (even) to `width`, one pixel pair at a time.
void bgraToNv12Rows(const uint8_t* row0, const uint8_t* row1, int x, int width, uint8_t* y0, uint8_t* y1, uint8_t* uv) {
    for (; x < width; x += 2) {
        const uint8_t* p[4] = {row0 + x * 4, row0 + x * 4 + 4, row1 + x * 4, row1 + x * 4 + 4};
        y0[x] = lumaOf(p[0][0], p[0][1], p[0][2]);
        y0[x + 1] = lumaOf(p[1][0], p[1][1], p[1][2]);
        y1[x] = lumaOf(p[2][0], p[2][1], p[2][2]);
        y1[x + 1] = lumaOf(p[3][0], p[3][1], p[3][2]);
        const int sb = p[0][0] + p[1][0] + p[2][0] + p[3][0];
        const int sg = p[0][1] + p[1][1] + p[2][1] + p[3][1];
        const int sr = p[0][2] + p[1][2] + p[2][2] + p[3][2];
        uv[x] = blueDifferenceOf(sb, sg, sr);
        uv[x + 1] = redDifferenceOf(sb, sg, sr);
    }
}

#if defined(__SSE2__)
// Sums of neighbouring 32-bit lanes: {a0+a1, a2+a3, b0+b1, b2+b3}.
inline __m128i pairSums(__m128i a, __m128i b) {
    const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Four BGRX pixels (as two registers of two 16-bit pixels each) to four values of
// (coefficients · pixel + bias) >> shift.
template <int Shift>
inline __m128i weighed(__m128i first, __m128i second, __m128i coefficients, __m128i bias) {
    const __m128i sums = pairSums(_mm_madd_epi16(first, coefficients), _mm_madd_epi16(second, coefficients));
    return _mm_srai_epi32(_mm_add_epi32(sums, bias), Shift);
}

// Sixteen pixels of two rows at a time; returns the column the rest starts at.
int bgraToNv12RowsVector(const uint8_t* row0, const uint8_t* row1, int width, uint8_t* y0, uint8_t* y1, uint8_t* uv) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lumaWeights = _mm_setr_epi16(16, 157, 47, 0, 16, 157, 47, 0);
    const __m128i blueWeights = _mm_setr_epi16(113, -87, -26, 0, 113, -87, -26, 0);
    const __m128i redWeights = _mm_setr_epi16(-10, -103, 113, 0, -10, -103, 113, 0);
    const __m128i lumaBias = _mm_set1_epi32(128), chromaBias = _mm_set1_epi32(512);
    const __m128i lumaOffset = _mm_set1_epi16(16), chromaOffset = _mm_set1_epi16(128);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i luma[2][4];
        __m128i blocks[4];   // two 2×2 blocks each: sums of b, g, r, x as 16-bit lanes
        for (int i = 0; i < 4; ++i) {
            const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + (x + 4 * i) * 4));
            const __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + (x + 4 * i) * 4));
            const __m128i topLow = _mm_unpacklo_epi8(top, zero), topHigh = _mm_unpackhi_epi8(top, zero);
            const __m128i bottomLow = _mm_unpacklo_epi8(bottom, zero), bottomHigh = _mm_unpackhi_epi8(bottom, zero);
            luma[0][i] = weighed<8>(topLow, topHigh, lumaWeights, lumaBias);
            luma[1][i] = weighed<8>(bottomLow, bottomHigh, lumaWeights, lumaBias);
            const __m128i left = _mm_add_epi16(topLow, bottomLow), right = _mm_add_epi16(topHigh, bottomHigh);
            blocks[i] = _mm_add_epi16(_mm_unpacklo_epi64(left, right), _mm_unpackhi_epi64(left, right));
        }
        for (int row = 0; row < 2; ++row) {
            const __m128i low = _mm_add_epi16(_mm_packs_epi32(luma[row][0], luma[row][1]), lumaOffset);
            const __m128i high = _mm_add_epi16(_mm_packs_epi32(luma[row][2], luma[row][3]), lumaOffset);
            _mm_storeu_si128(reinterpret_cast<__m128i*>((row == 0 ? y0 : y1) + x), _mm_packus_epi16(low, high));
        }
        const __m128i blue = _mm_add_epi16(_mm_packs_epi32(weighed<10>(blocks[0], blocks[1], blueWeights, chromaBias),
                                                           weighed<10>(blocks[2], blocks[3], blueWeights, chromaBias)),
                                           chromaOffset);
        const __m128i red = _mm_add_epi16(_mm_packs_epi32(weighed<10>(blocks[0], blocks[1], redWeights, chromaBias),
                                                          weighed<10>(blocks[2], blocks[3], redWeights, chromaBias)),
                                          chromaOffset);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + x),
                         _mm_packus_epi16(_mm_unpacklo_epi16(blue, red), _mm_unpackhi_epi16(blue, red)));
    }
    return x;
}
#endif

// BGRA to two-plane 4:2:0 with BT.709 coefficients in video range (luma 16–235, chroma
// 16–240); chroma is the mean of each 2×2 block. Width and height are even; the pointers are
// at the corner of the rectangle (chroma at its half-size corner).
void bgraToNv12(const uint8_t* src, int srcStride, int width, int height, uint8_t* luma, int lumaStride,
                uint8_t* chroma, int chromaStride) {
    for (int y = 0; y < height; y += 2) {
        const uint8_t* row0 = src + y * srcStride;
        const uint8_t* row1 = row0 + srcStride;
        uint8_t* y0 = luma + y * lumaStride;
        uint8_t* y1 = y0 + lumaStride;
        uint8_t* uv = chroma + (y / 2) * chromaStride;
        int x = 0;
#if defined(__SSE2__)
        x = bgraToNv12RowsVector(row0, row1, width, y0, y1, uv);
#endif
        bgraToNv12Rows(row0, row1, x, width, y0, y1, uv);
    }
}

// `r` grown to even edges (so that NV12's 2×2 chroma blocks stay whole) and kept in the picture.
PixelRect evenRect(const PixelRect& r, int width, int height) {
    const int x0 = std::max(0, r.x & ~1), y0 = std::max(0, r.y & ~1);
    const int x1 = std::min(width, (r.x + r.width + 1) & ~1), y1 = std::min(height, (r.y + r.height + 1) & ~1);
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// Writes rectangle `r` of `dst` from BGRX pixels; `src` points at the rectangle's corner.
void convertInto(const uint8_t* src, int srcStride, const PixelBuffer& dst, const PixelRect& r) {
    if (r.isEmpty()) return;
    if (dst.format() == PixelFormat::bgra) {
        copyBgra(src, srcStride, dst.planeData(0) + r.y * dst.bytesPerRow(0) + r.x * 4, dst.bytesPerRow(0), r.width,
                 r.height);
        return;
    }
    bgraToNv12(src, srcStride, r.width, r.height, dst.planeData(0) + r.y * dst.bytesPerRow(0) + r.x,
               dst.bytesPerRow(0), dst.planeData(1) + (r.y / 2) * dst.bytesPerRow(1) + r.x, dst.bytesPerRow(1));
}

void copyPlanes(const PixelBuffer& from, const PixelBuffer& to) {
    for (int plane = 0; plane < from.planeCount(); ++plane) {
        const int rows = plane == 0 ? from.height() : from.height() / 2;
        std::memcpy(to.planeData(plane), from.planeData(plane), static_cast<size_t>(from.bytesPerRow(plane)) * rows);
    }
}

struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

}  // namespace

struct X11ScreenStream::Private {
    std::mutex mutex;
    UniqueFd wake;                        // an event counter that stop() raises
    Configuration configuration;          // guarded by mutex
    bool stopRequested = false;           // guarded by mutex
    bool forgetClassification = false;    // guarded by mutex
    // The rest is the capture thread's once started.
    std::unique_ptr<X11FrameComposer> composer;
    // Frames at the output size and format. Their buffers are not cleared between frames.
    std::unique_ptr<PixelBufferPool> pool;
    // The picture without pointer or marks at the output size and format, brought up to date
    // where the picture changed; each frame starts as a copy of it.
    PixelBuffer base;
    bool baseValid = false;
    std::vector<uint8_t> scratch;         // overlays, and pictures on their way to be scaled
    std::vector<uint8_t> canvas;          // a scaled picture at the output size
    std::unique_ptr<SwsContext, SwsFree> scaler;
    bool pending = false;                 // a change that could not be handed on yet
    PixelBuffer lastPixels;               // the last frame's picture; a repeat hands it on again
    int64_t lastDeliveredNs = 0;          // when the last frame was handed on; 0 for none yet
    std::thread thread;
    std::atomic<uint64_t> delivered{0};
    std::atomic<uint64_t> dropped{0};
    std::atomic<uint64_t> droppedInFlight{0};
    std::atomic<uint64_t> grabs{0};
    // Frames handed on and still alive; shared with their tokens, which may outlive the stream.
    std::shared_ptr<std::atomic<int>> inFlight = std::make_shared<std::atomic<int>>(0);
    std::optional<Rect> lastMonitorRect;
    int64_t lastMonitorCheckNs = 0;

    // Makes `pixels` from a picture whose size is not the output size: scaled with its aspect
    // kept (area averaging when it shrinks, bilinear when it grows) and centred on black.
    bool fitScaled(const X11FrameComposer::Picture& picture, const Configuration& cfg, int64_t nowNs,
                   const PixelBuffer& pixels);
};

bool X11ScreenStream::Private::fitScaled(const X11FrameComposer::Picture& picture, const Configuration& cfg,
                                         int64_t nowNs, const PixelBuffer& pixels) {
    const int w = pixels.width(), h = pixels.height();
    const double scale = std::min(static_cast<double>(w) / picture.width, static_cast<double>(h) / picture.height);
    int fw = std::clamp(static_cast<int>(picture.width * scale + 0.5), 1, w);
    int fh = std::clamp(static_cast<int>(picture.height * scale + 0.5), 1, h);
    const int left = (w - fw) / 2, top = (h - fh) / 2;

    // The picture with its pointer and marks, then scaled into a black canvas.
    scratch.resize(static_cast<size_t>(picture.stride) * picture.height);
    std::memcpy(scratch.data(), picture.data, scratch.size());
    composer->drawOverlays(scratch.data(), picture.stride, {0, 0, picture.width, picture.height}, cfg, nowNs);
    const int canvasStride = w * 4;
    canvas.assign(static_cast<size_t>(canvasStride) * h, 0);
    const int flags = (fw < picture.width || fh < picture.height) ? SWS_AREA : SWS_BILINEAR;
    scaler.reset(sws_getCachedContext(scaler.release(), picture.width, picture.height, AV_PIX_FMT_BGR0, fw, fh,
                                      AV_PIX_FMT_BGR0, flags, nullptr, nullptr, nullptr));
    if (!scaler) return false;
    const uint8_t* srcPlanes[4] = {scratch.data(), nullptr, nullptr, nullptr};
    const int srcStrides[4] = {picture.stride, 0, 0, 0};
    uint8_t* dstPlanes[4] = {canvas.data() + top * canvasStride + left * 4, nullptr, nullptr, nullptr};
    const int dstStrides[4] = {canvasStride, 0, 0, 0};
    sws_scale(scaler.get(), srcPlanes, srcStrides, 0, picture.height, dstPlanes, dstStrides);
    convertInto(canvas.data(), canvasStride, pixels, {0, 0, w, h});
    return true;
}

X11ScreenStream::X11ScreenStream(Configuration configuration, Handlers handlers)
    : m_handlers(std::move(handlers)), d(std::make_unique<Private>()) {
    d->configuration = std::move(configuration);
}

X11ScreenStream::~X11ScreenStream() { stop(); }

Expected<void, X11ScreenStream::Error> X11ScreenStream::prepare() {
    if (m_running.load()) return {};
    if (d->thread.joinable()) {
        // A stream that ended by itself: its connection may be the reason.
        d->thread.join();
        d->composer.reset();
    }
    Configuration cfg;
    {
        std::lock_guard lock(d->mutex);
        cfg = d->configuration;
    }
    if (!d->composer) {
        auto composer = X11FrameComposer::connect(cfg.displayName);
        if (!composer) return unexpected(composer.error());
        if (!(*composer)->hasComposite())
            logNotice(lcCapture(), QStringLiteral("The X server has no Composite extension; grabbing the root window"));
        d->composer = std::move(*composer);
    }
    if (auto valid = d->composer->validate(cfg); !valid) return unexpected(valid.error());
    if (auto prepared = d->composer->prepare(cfg); !prepared) return unexpected(prepared.error());
    // The first frames' buffers, allocated and cleared now rather than on the first ticks.
    const int w = cfg.width, h = cfg.height;
    if (!d->pool || !d->pool->makes(cfg.pixelFormat, w, h))
        d->pool = std::make_unique<PixelBufferPool>(cfg.pixelFormat, w, h, kIdleFrames);
    d->pool->reserve(kIdleFrames);
    if (d->base.isNull() || d->base.format() != cfg.pixelFormat || d->base.width() != w || d->base.height() != h)
        d->base = PixelBuffer::create(cfg.pixelFormat, w, h);
    d->baseValid = false;
    return {};
}

Expected<void, X11ScreenStream::Error> X11ScreenStream::start() {
    if (m_running.load()) return {};
    if (auto prepared = prepare(); !prepared) return prepared;
    if (d->wake.fd < 0) d->wake = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (d->wake.fd < 0) return unexpected(Error{Error::Code::failed, "Couldn’t set up the capture thread."});
    uint64_t stale = 0;
    while (read(d->wake.fd, &stale, sizeof stale) > 0) {
    }
    {
        std::lock_guard lock(d->mutex);
        d->stopRequested = false;
    }
    d->lastMonitorRect.reset();
    d->lastMonitorCheckNs = 0;
    d->baseValid = false;
    d->lastPixels = PixelBuffer();
    d->lastDeliveredNs = 0;
    m_running = true;
    d->thread = std::thread([this] { run(); });
    return {};
}

size_t X11ScreenStream::idleFrameCount() const { return d->pool ? d->pool->idleCount() : 0; }

void X11ScreenStream::stop() {
    {
        std::lock_guard lock(d->mutex);
        d->stopRequested = true;
    }
    if (d->wake.fd >= 0) {
        const uint64_t one = 1;
        while (write(d->wake.fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    if (d->thread.joinable()) {
        if (d->thread.get_id() == std::this_thread::get_id()) return;   // the loop sees the flag
        d->thread.join();
    }
    m_running = false;
    d->composer.reset();
    d->pool.reset();   // frames still held elsewhere free their planes when dropped
    d->base = PixelBuffer();
    d->lastPixels = PixelBuffer();
    d->baseValid = false;
    d->pending = false;
}

void X11ScreenStream::updateConfiguration(Configuration configuration) {
    std::lock_guard lock(d->mutex);
    configuration.width = d->configuration.width;
    configuration.height = d->configuration.height;
    configuration.pixelFormat = d->configuration.pixelFormat;
    d->configuration = std::move(configuration);
    d->forgetClassification = true;
}

void X11ScreenStream::reapplyFilter() {
    std::lock_guard lock(d->mutex);
    d->forgetClassification = true;
}

X11ScreenStream::Statistics X11ScreenStream::statistics() const {
    return {d->delivered.load(), d->dropped.load(), d->droppedInFlight.load(), d->grabs.load()};
}

void X11ScreenStream::run() {
    auto fail = [this](Error error) {
        m_running = false;
        if (m_handlers.stopped) m_handlers.stopped(std::move(error));
    };
    auto stopping = [this] {
        std::lock_guard lock(d->mutex);
        return d->stopRequested;
    };
    Configuration cfg;
    {
        std::lock_guard lock(d->mutex);
        cfg = d->configuration;
    }
    const int connection = d->composer->fileDescriptor();
    int64_t lookAt = hostTimeNs();   // the next look at the pointer, the marks and a still screen
    // The soonest the next frame may come: a frame interval after the one before, or up to a
    // share of it sooner while the frames are behind that schedule (as they start).
    int64_t allowedAt = lookAt - std::max<int64_t>(1, cfg.minimumFrameIntervalNs) / kEarlinessShare;
    bool lastGrabShowed = true;      // the last grab had a picture to show
    int64_t drawnAt = 0;             // when drawing in the picture was seen since the last grab; 0 for none
    for (;;) {
        // Until the source is drawn on, or the next look is due.
        const int64_t interval = std::max<int64_t>(1, cfg.minimumFrameIntervalNs);
        int64_t due = 0;
        for (;;) {
            if (stopping()) return;
            const int64_t now = hostTimeNs();
            // Drawing in the picture is grabbed as soon as the rate allows. While there is
            // nothing to show (an unmapped window) its damage stays, and waits for the next look.
            if (d->composer->takeEvents(cfg, now) && drawnAt == 0) drawnAt = now;
            due = drawnAt != 0 && lastGrabShowed ? std::max(allowedAt, drawnAt) : std::max(lookAt, allowedAt);
            if (now >= due) break;
            const int64_t wait = due - now;
            const timespec timeout{static_cast<time_t>(wait / kNsPerSecond), static_cast<long>(wait % kNsPerSecond)};
            pollfd fds[2] = {{d->wake.fd, POLLIN, 0}, {connection, POLLIN, 0}};
            if (ppoll(fds, 2, &timeout, nullptr) < 0 && errno != EINTR)
                return fail({Error::Code::failed, "Couldn’t wait for the X server."});
        }
        bool forget = false;
        {
            std::lock_guard lock(d->mutex);
            cfg = d->configuration;
            forget = std::exchange(d->forgetClassification, false);
        }
        const int64_t tick = hostTimeNs();
        // The capture fell behind: the intervals it missed are frames the recording lacks, if
        // the picture changed meanwhile (told below).
        const uint64_t missed = tick - due >= interval ? static_cast<uint64_t>((tick - due) / interval) : 0;
        lookAt = tick + interval;
        drawnAt = 0;
        if (forget) d->composer->forgetWindowClassification();

        if (tick - d->lastMonitorCheckNs >= kMonitorCheckNs && !cfg.windowID) {
            d->lastMonitorCheckNs = tick;
            if (cfg.monitorName) {
                auto rect = d->composer->monitorRect(*cfg.monitorName);
                if (!rect) return fail(rect.error());
                if (!*rect) return fail({Error::Code::sourceUnavailable, "The monitor was removed."});
                if (d->lastMonitorRect && !(*d->lastMonitorRect == **rect) && m_handlers.displayChanged)
                    m_handlers.displayChanged(**rect);
                d->lastMonitorRect = *rect;
            } else if (auto root = d->composer->refreshRootSize(); !root) {
                return fail(root.error());
            }
        }
        // The monitor is recorded where it is now.
        if (d->lastMonitorRect) cfg.displayRect = *d->lastMonitorRect;

        auto grabbed = d->composer->grab(cfg, tick);
        ++d->grabs;
        if (!grabbed) return fail(grabbed.error());
        lastGrabShowed = grabbed->has_value();
        if (!*grabbed) continue;
        const X11FrameComposer::Picture& picture = **grabbed;
        const bool changed = !picture.changed.empty() || picture.overlayChanged || d->pending;
        const bool repeat = d->lastDeliveredNs != 0 &&
                            tick - d->lastDeliveredNs >= std::max(kStillRepeatNs, cfg.minimumFrameIntervalNs);
        if (!changed && !repeat) continue;
        if (changed) d->dropped += missed;

        const int w = cfg.width, h = cfg.height;
        // An odd size was made even for the output: the picture is cropped by its last column
        // or row, and stays one to one.
        const bool sameSize = picture.width >= w && picture.height >= h && picture.width - w <= 1 &&
                              picture.height - h <= 1;
        if (sameSize) {
            if (d->base.isNull() || d->base.format() != cfg.pixelFormat || d->base.width() != w || d->base.height() != h) {
                d->base = PixelBuffer::create(cfg.pixelFormat, w, h);
                d->baseValid = false;
            }
            std::vector<PixelRect> changed = picture.changed;
            if (!d->baseValid) changed = {{0, 0, w, h}};
            for (const PixelRect& r : changed) {
                const PixelRect e = evenRect(r, w, h);
                convertInto(picture.data + e.y * picture.stride + e.x * 4, picture.stride, d->base, e);
            }
            d->baseValid = true;
        } else {
            d->baseValid = false;
        }

        const int limit = cfg.maximumFramesInFlight;
        if (limit > 0 && d->inFlight->load() >= limit) {
            // The consumer still holds as many frames as it may: this change goes out with the
            // next frame that fits. A repeat of an unchanged picture is simply not needed.
            if (changed) {
                ++d->droppedInFlight;
                d->pending = true;
            }
            continue;
        }
        if (!d->pool || !d->pool->makes(cfg.pixelFormat, w, h))
            d->pool = std::make_unique<PixelBufferPool>(cfg.pixelFormat, w, h, kIdleFrames);
        // A repeat is the very picture of the frame before: nobody writes into a frame handed
        // on, and its consumer sees by the buffer that nothing changed.
        const bool reuse = !changed && !d->lastPixels.isNull() &&
                           d->pool->makes(d->lastPixels.format(), d->lastPixels.width(), d->lastPixels.height());
        PixelBuffer pixels = reuse ? d->lastPixels : d->pool->make();
        if (!reuse && sameSize) {
            copyPlanes(d->base, pixels);
            for (const PixelRect& r : picture.overlay) {
                const PixelRect e = evenRect(r, w, h);
                if (e.isEmpty()) continue;
                const int stride = e.width * 4;
                d->scratch.resize(static_cast<size_t>(stride) * e.height);
                for (int y = 0; y < e.height; ++y)
                    std::memcpy(d->scratch.data() + y * stride, picture.data + (e.y + y) * picture.stride + e.x * 4, stride);
                d->composer->drawOverlays(d->scratch.data(), stride, e, cfg, tick);
                convertInto(d->scratch.data(), stride, pixels, e);
            }
        } else if (!reuse && !d->fitScaled(picture, cfg, tick, pixels)) {
            return fail({Error::Code::failed, "Couldn’t scale the screen picture."});
        }
        d->pending = false;
        d->lastPixels = pixels;
        d->lastDeliveredNs = tick;
        allowedAt = std::max(allowedAt + interval, tick + interval - interval / kEarlinessShare);
        ++d->delivered;
        std::shared_ptr<void> token;
        if (limit > 0) {
            auto counter = d->inFlight;
            counter->fetch_add(1);
            token = std::shared_ptr<void>(nullptr, [counter](void*) { counter->fetch_sub(1); });
        }
        if (m_handlers.frame) m_handlers.frame(Frame{tick, std::move(pixels), std::move(token)});
    }
}

}  // namespace norvale::platform
