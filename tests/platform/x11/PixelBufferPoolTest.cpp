// test-resources: x11-desktop
// The pixel buffer pool on its own (reuse, idle cap, buffers outliving the pool, release from
// many threads), and the screen stream's pooled frames on the test display: a frame never
// shows what an earlier frame of another shape left in its planes.

#include "platform/media/PixelBufferPool.h"
#include "platform/x11/X11ScreenStream.h"
#include "support/MissingService.h"
#include "support/X11TestWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace norvale::platform;

namespace {

struct Shape {
    const char* name;
    PixelFormat format;
    int width;
    int height;
};
constexpr Shape kShapes[] = {
    {"BGRA", PixelFormat::bgra, 64, 30},
    {"NV12", PixelFormat::nv12, 64, 30},
};

// Writes `tag` over every plane, padding included.
void fill(const PixelBuffer& b, uint8_t tag) {
    for (int p = 0; p < b.planeCount(); ++p)
        std::memset(b.planeData(p), tag, static_cast<size_t>(b.bytesPerRow(p)) * b.planeHeight(p));
}
bool filledWith(const PixelBuffer& b, uint8_t tag) {
    for (int p = 0; p < b.planeCount(); ++p) {
        const uint8_t* d = b.planeData(p);
        const size_t n = static_cast<size_t>(b.bytesPerRow(p)) * b.planeHeight(p);
        if (!std::all_of(d, d + n, [&](uint8_t v) { return v == tag; })) return false;
    }
    return true;
}

TEST(PixelBufferPoolTest, ReusesPlanesOnlyAfterTheLastCopyIsGone) {
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(s.name);
        PixelBufferPool pool(s.format, s.width, s.height, 4);
        PixelBuffer first = pool.make();
        ASSERT_FALSE(first.isNull());
        EXPECT_EQ(first.format(), s.format);
        EXPECT_EQ(first.width(), s.width);
        EXPECT_EQ(first.height(), s.height);
        EXPECT_TRUE(filledWith(first, 0));   // new planes start cleared
        const uint8_t* planes = first.planeData(0);
        fill(first, 0xa5);

        PixelBuffer copy = first;
        first = PixelBuffer();
        EXPECT_EQ(pool.idleCount(), 0u);
        // A copy still holds the planes: the pool must not hand them out again.
        const PixelBuffer other = pool.make();
        EXPECT_NE(other.planeData(0), planes);
        EXPECT_TRUE(filledWith(copy, 0xa5));

        copy = PixelBuffer();
        EXPECT_EQ(pool.idleCount(), 1u);
        const PixelBuffer again = pool.make();
        EXPECT_EQ(pool.idleCount(), 0u);
        EXPECT_EQ(again.planeData(0), planes);
        EXPECT_EQ(again.format(), s.format);
        EXPECT_EQ(again.width(), s.width);
        EXPECT_EQ(again.height(), s.height);
        // Recycled planes keep the old picture; whoever fills them writes every pixel.
        EXPECT_TRUE(filledWith(again, 0xa5));
    }
}

TEST(PixelBufferPoolTest, KeepsNoMoreIdleBuffersThanItsCap) {
    struct Case {
        const char* name;
        size_t cap;
    };
    for (const Case& c : {Case{"none kept", 0}, Case{"two kept", 2}}) {
        SCOPED_TRACE(c.name);
        PixelBufferPool pool(PixelFormat::bgra, 32, 8, c.cap);
        std::vector<PixelBuffer> out;
        for (int i = 0; i < 5; ++i) out.push_back(pool.make());
        std::set<const uint8_t*> released;
        for (const PixelBuffer& b : out) {
            fill(b, 0x5a);
            released.insert(b.planeData(0));
        }
        out.clear();
        EXPECT_EQ(pool.idleCount(), c.cap);

        // The kept ones come back (still holding their picture), then new cleared ones.
        for (int i = 0; i < 5; ++i) out.push_back(pool.make());
        for (size_t i = 0; i < out.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(filledWith(out[i], 0x5a), i < c.cap);
            if (i < c.cap) {
                EXPECT_TRUE(released.count(out[i].planeData(0)));
            }
        }
        EXPECT_EQ(pool.idleCount(), 0u);
    }
}

TEST(PixelBufferPoolTest, ReservedBuffersWaitClearedUpToTheCapAndAreHandedOutFirst) {
    struct Case {
        const char* name;
        size_t cap;
        size_t asked;
        size_t kept;
    };
    const Case cases[] = {
        {"fewer than the cap", 4, 3, 3},
        {"more than the cap", 2, 5, 2},
        {"no cap", 0, 3, 0},
    };
    for (const Shape& s : kShapes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(s.name) + ", " + c.name);
            PixelBufferPool pool(s.format, s.width, s.height, c.cap);
            pool.reserve(c.asked);
            EXPECT_EQ(pool.idleCount(), c.kept);
            pool.reserve(c.asked);   // nothing more once enough wait
            EXPECT_EQ(pool.idleCount(), c.kept);
            std::vector<PixelBuffer> out;
            for (size_t i = 0; i < c.kept; ++i) {
                out.push_back(pool.make());
                EXPECT_TRUE(filledWith(out.back(), 0));
                EXPECT_EQ(out.back().width(), s.width);
                EXPECT_EQ(out.back().format(), s.format);
            }
            EXPECT_EQ(pool.idleCount(), 0u);
        }
    }
}

TEST(PixelBufferPoolTest, BuffersOutliveThePool) {
    std::vector<PixelBuffer> buffers;
    {
        PixelBufferPool pool(PixelFormat::nv12, 64, 30, 8);
        for (int i = 0; i < 8; ++i) buffers.push_back(pool.make());
        buffers.pop_back();   // one goes idle in the pool and dies with it
    }
    // The rest stay whole and free their planes on whichever thread drops them last.
    std::vector<std::thread> threads;
    for (PixelBuffer& b : buffers) {
        threads.emplace_back([b = std::move(b)]() mutable {
            fill(b, 0x3c);
            EXPECT_TRUE(filledWith(b, 0x3c));
            b = PixelBuffer();
        });
    }
    for (std::thread& t : threads) t.join();
}

TEST(PixelBufferPoolTest, ManyThreadsTakeAndReleaseWithoutSharingPlanes) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    constexpr size_t kCap = 3;
    PixelBufferPool pool(PixelFormat::bgra, 64, 16, kCap);
    std::atomic<int> shared{0};   // rounds where another holder wrote into our planes
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const auto tag = static_cast<uint8_t>(t + 1);
            std::vector<PixelBuffer> held;
            for (int round = 0; round < kRounds; ++round) {
                PixelBuffer b = pool.make();
                fill(b, tag);
                std::this_thread::yield();
                if (!filledWith(b, tag)) ++shared;
                // Some buffers are released a few rounds later, as an encoder would.
                held.push_back(std::move(b));
                if (held.size() > static_cast<size_t>(t % 3)) held.erase(held.begin());
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(shared.load(), 0);
    EXPECT_EQ(pool.idleCount(), kCap);
}

// The stream hands out frames of one size from its pool while the shape of the picture inside
// them changes: the black bars must be written anew, not left from the older picture.
TEST(PixelBufferPoolTest, StreamFramesShowNothingOfAnEarlierPictureOfAnotherShape) {
    if (!std::getenv("DISPLAY")) NORVALE_MISSING_SERVICE() << "needs the test display";
    constexpr Rect kRightMonitor{1920, 0, 1920, 1080};
    constexpr int kSide = 120;   // the square output; wide and tall pictures get black bars
    constexpr int kBand = 24;    // the picture's short side in the output: kSide * 60 / 300
    constexpr int kBar = (kSide - kBand) / 2;
    norvale::testing::X11TestWindow red("pool-stale-red", "#ff0000", 2100, 560, 400, 400);
    const Rect r = red.rect();
    const Rect wide(r.minX() - 1920 + 40, r.minY() + 150, 300, 60);
    const Rect tall(r.minX() - 1920 + 150, r.minY() + 40, 60, 300);

    struct Case {
        const char* name;
        PixelFormat format;
    };
    for (const Case& c : {Case{"BGRA", PixelFormat::bgra}, Case{"NV12", PixelFormat::nv12}}) {
        SCOPED_TRACE(c.name);
        // Whether the sample at (x, y) is red or black; luma alone tells them apart in NV12.
        auto isRed = [&](const PixelBuffer& b, int x, int y) {
            if (c.format == PixelFormat::nv12) return std::abs(b.planeData(0)[y * b.bytesPerRow(0) + x] - 63) <= 4;
            const uint8_t* p = b.planeData(0) + y * b.bytesPerRow(0) + x * 4;
            return p[2] > 230 && p[1] < 25 && p[0] < 25;
        };
        auto isBlack = [&](const PixelBuffer& b, int x, int y) {
            if (c.format == PixelFormat::nv12) {
                const uint8_t* uv = b.planeData(1) + (y / 2) * b.bytesPerRow(1) + (x / 2) * 2;
                return b.planeData(0)[y * b.bytesPerRow(0) + x] == 16 && uv[0] == 128 && uv[1] == 128;
            }
            const uint8_t* p = b.planeData(0) + y * b.bytesPerRow(0) + x * 4;
            return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 255;
        };

        std::mutex mutex;
        std::condition_variable changed;
        int wideFrames = 0, tallFrames = 0, tallWithStale = 0;   // guarded by mutex
        X11ScreenStream::Configuration cfg;
        cfg.monitorName = "NV-RIGHT";
        cfg.displayRect = kRightMonitor;
        cfg.sourceRect = wide;
        cfg.width = kSide;
        cfg.height = kSide;
        cfg.pixelFormat = c.format;
        cfg.minimumFrameIntervalNs = kNsPerSecond / 60;
        cfg.showsCursor = false;
        // Each frame is examined and dropped at once, so its planes go straight back to the pool.
        X11ScreenStream stream(cfg, {[&](X11ScreenStream::Frame f) {
                                         const PixelBuffer& b = f.pixels;
                                         std::lock_guard lock(mutex);
                                         if (isRed(b, kSide / 2, kSide / 2) && isBlack(b, kSide / 2, kBar / 2)) {
                                             ++wideFrames;   // red across the middle, bars above and below
                                         } else if (isRed(b, kSide / 2, kBar / 2)) {
                                             ++tallFrames;   // red down the middle: every pixel beside it is black
                                             bool clean = true;
                                             for (int y = 0; y < kSide && clean; ++y)
                                                 for (int x = 0; x < kSide && clean; ++x)
                                                     if (x < kBar || x >= kSide - kBar) clean = isBlack(b, x, y);
                                             tallWithStale += !clean;
                                         }
                                         changed.notify_all();
                                     },
                                     {}, {}});
        auto started = stream.start();
        ASSERT_TRUE(started) << started.error().description;
        // A still picture delivers a frame only when its area changes: go back and forth, so
        // that buffers that held one shape are handed out for the other.
        for (int round = 1; round <= 5; ++round) {
            cfg.sourceRect = wide;
            stream.updateConfiguration(cfg);
            {
                std::unique_lock lock(mutex);
                ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return wideFrames >= round; }));
            }
            cfg.sourceRect = tall;
            stream.updateConfiguration(cfg);
            {
                std::unique_lock lock(mutex);
                ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return tallFrames >= round; }));
            }
        }
        stream.stop();
        EXPECT_EQ(tallWithStale, 0);
    }
}

}  // namespace
