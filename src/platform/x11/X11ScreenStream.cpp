#include "platform/x11/X11ScreenStream.h"

#include "platform/core/Logger.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/x11/X11FrameComposer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace norvale::platform {

namespace {

constexpr int64_t kMonitorCheckNs = 500'000'000;
// Enough finished pictures to refill a writer's full video queue without allocating.
constexpr size_t kIdleFrames = 6;

// Fits `src` (BGRX) into a width×height BGRA picture: an exact copy when the sizes agree, else
// scaled with its aspect kept and centred on black. Writes every pixel, the black bars too:
// `dst` may still hold an older picture of another shape.
void fitBgra(const X11FrameComposer::Image& src, uint8_t* dst, int dstStride, int width, int height) {
    if (src.width == width && src.height == height) {
        for (int y = 0; y < height; ++y) {
            const auto* s = reinterpret_cast<const uint32_t*>(src.data + y * src.stride);
            auto* d = reinterpret_cast<uint32_t*>(dst + y * dstStride);
            for (int x = 0; x < width; ++x) d[x] = s[x] | 0xff000000u;
        }
        return;
    }
    const double scale = std::min(static_cast<double>(width) / src.width, static_cast<double>(height) / src.height);
    const int w = std::clamp(static_cast<int>(src.width * scale + 0.5), 1, width);
    const int h = std::clamp(static_cast<int>(src.height * scale + 0.5), 1, height);
    const int left = (width - w) / 2, top = (height - h) / 2;
    std::vector<int> columns(w);
    for (int x = 0; x < w; ++x) columns[x] = std::min(src.width - 1, static_cast<int>((x + 0.5) * src.width / w));
    for (int y = 0; y < height; ++y) {
        auto* d = reinterpret_cast<uint32_t*>(dst + y * dstStride);
        if (y < top || y >= top + h) {
            std::fill(d, d + width, 0xff000000u);
            continue;
        }
        const int sy = std::min(src.height - 1, static_cast<int>((y - top + 0.5) * src.height / h));
        const auto* s = reinterpret_cast<const uint32_t*>(src.data + sy * src.stride);
        std::fill(d, d + left, 0xff000000u);
        for (int x = 0; x < w; ++x) d[left + x] = s[columns[x]] | 0xff000000u;
        std::fill(d + left + w, d + width, 0xff000000u);
    }
}

// BGRA to two-plane 4:2:0 with BT.709 coefficients in video range (luma 16–235, chroma
// 16–240); chroma is the mean of each 2×2 block. Width and height are even. Writes every
// sample of both planes.
void bgraToNv12(const uint8_t* src, int srcStride, int width, int height, uint8_t* luma, int lumaStride,
                uint8_t* chroma, int chromaStride) {
    for (int y = 0; y < height; y += 2) {
        const uint8_t* row0 = src + y * srcStride;
        const uint8_t* row1 = row0 + srcStride;
        uint8_t* y0 = luma + y * lumaStride;
        uint8_t* y1 = y0 + lumaStride;
        uint8_t* uv = chroma + (y / 2) * chromaStride;
        for (int x = 0; x < width; x += 2) {
            int sb = 0, sg = 0, sr = 0;
            auto lumaOf = [&](const uint8_t* p) {
                const int b = p[0], g = p[1], r = p[2];
                sb += b; sg += g; sr += r;
                return static_cast<uint8_t>(((47 * r + 157 * g + 16 * b + 128) >> 8) + 16);
            };
            y0[x] = lumaOf(row0 + x * 4);
            y0[x + 1] = lumaOf(row0 + x * 4 + 4);
            y1[x] = lumaOf(row1 + x * 4);
            y1[x + 1] = lumaOf(row1 + x * 4 + 4);
            // Sums of four samples: divide by 4 inside the rounding shift.
            uv[x] = static_cast<uint8_t>(((-26 * sr - 87 * sg + 113 * sb + 512) >> 10) + 128);
            uv[x + 1] = static_cast<uint8_t>(((113 * sr - 103 * sg - 10 * sb + 512) >> 10) + 128);
        }
    }
}

}  // namespace

struct X11ScreenStream::Private {
    std::mutex mutex;
    std::condition_variable wake;
    Configuration configuration;          // guarded by mutex
    bool stopRequested = false;           // guarded by mutex
    bool forgetClassification = false;    // guarded by mutex
    std::unique_ptr<X11FrameComposer> composer;   // the capture thread's once started
    std::vector<uint8_t> scratch;         // a fitted BGRA picture before NV12 conversion
    // Frames at the output size and format; the capture thread's while it runs. Its buffers
    // are not cleared between frames.
    std::unique_ptr<PixelBufferPool> pool;
    std::thread thread;
    std::atomic<uint64_t> delivered{0};
    std::atomic<uint64_t> dropped{0};
    std::optional<Rect> lastMonitorRect;
    int64_t lastMonitorCheckNs = 0;
};

X11ScreenStream::X11ScreenStream(Configuration configuration, Handlers handlers)
    : m_handlers(std::move(handlers)), d(std::make_unique<Private>()) {
    d->configuration = std::move(configuration);
}

X11ScreenStream::~X11ScreenStream() { stop(); }

Expected<void, X11ScreenStream::Error> X11ScreenStream::start() {
    if (m_running.load()) return {};
    if (d->thread.joinable()) d->thread.join();   // a stream that ended by itself
    Configuration cfg;
    {
        std::lock_guard lock(d->mutex);
        cfg = d->configuration;
        d->stopRequested = false;
    }
    auto composer = X11FrameComposer::connect(cfg.displayName);
    if (!composer) return unexpected(composer.error());
    if (auto valid = (*composer)->validate(cfg); !valid) return unexpected(valid.error());
    if (!(*composer)->hasComposite())
        logNotice(lcCapture(), QStringLiteral("The X server has no Composite extension; grabbing the root window"));
    d->composer = std::move(*composer);
    d->lastMonitorRect.reset();
    d->lastMonitorCheckNs = 0;
    m_running = true;
    d->thread = std::thread([this] { run(); });
    return {};
}

void X11ScreenStream::stop() {
    {
        std::lock_guard lock(d->mutex);
        d->stopRequested = true;
    }
    d->wake.notify_all();
    if (d->thread.joinable()) {
        if (d->thread.get_id() == std::this_thread::get_id()) return;   // the loop sees the flag
        d->thread.join();
    }
    m_running = false;
    d->composer.reset();
    d->pool.reset();   // frames still held elsewhere free their planes when dropped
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
    return {d->delivered.load(), d->dropped.load()};
}

void X11ScreenStream::run() {
    int64_t next = hostTimeNs();
    auto fail = [this](Error error) {
        m_running = false;
        if (m_handlers.stopped) m_handlers.stopped(std::move(error));
    };
    for (;;) {
        Configuration cfg;
        bool forget = false;
        {
            std::unique_lock lock(d->mutex);
            const auto interval = std::max<int64_t>(1, d->configuration.minimumFrameIntervalNs);
            while (!d->stopRequested && hostTimeNs() < next)
                d->wake.wait_for(lock, std::chrono::nanoseconds(next - hostTimeNs()));
            if (d->stopRequested) return;
            const int64_t now = hostTimeNs();
            if (now - next >= interval) {
                // The capture fell behind: the ticks it missed are frames the recording lacks.
                d->dropped += static_cast<uint64_t>((now - next) / interval);
                next = now;
            }
            next += interval;
            cfg = d->configuration;
            forget = std::exchange(d->forgetClassification, false);
        }
        if (forget) d->composer->forgetWindowClassification();
        const int64_t tick = hostTimeNs();

        if (cfg.monitorName && tick - d->lastMonitorCheckNs >= kMonitorCheckNs) {
            d->lastMonitorCheckNs = tick;
            auto rect = d->composer->monitorRect(*cfg.monitorName);
            if (!rect) return fail(rect.error());
            if (!*rect) return fail({Error::Code::sourceUnavailable, "The monitor was removed."});
            if (d->lastMonitorRect && !(*d->lastMonitorRect == **rect) && m_handlers.displayChanged)
                m_handlers.displayChanged(**rect);
            d->lastMonitorRect = *rect;
        }

        auto image = d->composer->grab(cfg, tick);
        if (!image) return fail(image.error());
        if (!*image) continue;
        const int w = cfg.width, h = cfg.height;
        if (!d->pool || !d->pool->makes(cfg.pixelFormat, w, h))
            d->pool = std::make_unique<PixelBufferPool>(cfg.pixelFormat, w, h, kIdleFrames);
        PixelBuffer pixels = d->pool->make();
        const X11FrameComposer::Image& src = **image;
        if (cfg.pixelFormat == PixelFormat::bgra) {
            fitBgra(src, pixels.planeData(0), pixels.bytesPerRow(0), w, h);
        } else {
            const uint8_t* bgra = src.data;
            int stride = src.stride;
            if (src.width != w || src.height != h) {
                d->scratch.resize(static_cast<size_t>(w) * h * 4);
                fitBgra(src, d->scratch.data(), w * 4, w, h);
                bgra = d->scratch.data();
                stride = w * 4;
            }
            bgraToNv12(bgra, stride, w, h, pixels.planeData(0), pixels.bytesPerRow(0), pixels.planeData(1),
                       pixels.bytesPerRow(1));
        }
        ++d->delivered;
        if (m_handlers.frame) m_handlers.frame(Frame{tick, std::move(pixels)});
    }
}

}  // namespace norvale::platform
