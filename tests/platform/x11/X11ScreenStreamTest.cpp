// test-resources: x11-desktop
// The X11 screen stream against the test display (Xvfb + openbox): solid-colour windows are
// X clients the test starts (xmessage), placed and moved with xdotool; a window "of this
// process" carries this process's identifier in _NET_WM_PID, as our own windows do.

#include "platform/core/Logger.h"
#include "platform/x11/X11ScreenStream.h"
#include "platform/x11/XcbConnection.h"
#include "support/MissingService.h"
#include "support/X11TestWindow.h"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace norvale::platform;

namespace {

bool hasDisplay() { return std::getenv("DISPLAY") != nullptr; }

using norvale::testing::runProgram;

struct Color {
    uint8_t r, g, b;
};

// A solid window of one colour.
class TestWindow : public norvale::testing::X11TestWindow {
public:
    TestWindow(const QString& title, Color c, int x, int y, int w, int h)
        : X11TestWindow(title, QString::asprintf("#%02x%02x%02x", c.r, c.g, c.b), x, y, w, h) {}
};

// Keeps the latest frame and the time stamps of all frames.
class FrameSink {
public:
    X11ScreenStream::Handlers handlers() {
        return {[this](X11ScreenStream::Frame f) {
                    std::lock_guard lock(m_mutex);
                    m_times.push_back(f.hostTimeNs);
                    m_sameBuffers.push_back(f.pixels == m_previous);
                    m_previous = f.pixels;
                    if (m_holding) m_held.push_back(f);
                    // Every frame is tested as it arrives, so a short-lived picture is not
                    // missed while the test thread sleeps.
                    if (m_test && m_test(f.pixels)) m_matched = f;
                    m_latest = std::move(f);
                    m_changed.notify_all();
                },
                [this](X11ScreenStream::Error e) {
                    std::lock_guard lock(m_mutex);
                    m_error = std::move(e);
                    m_changed.notify_all();
                },
                {}};
    }
    // Waits (at most 10 s) until the picture at `atNs` or a later one satisfies `test`. A still
    // screen delivers no frames, so the latest frame stands for the picture until the next one
    // comes, and a frame taken a moment before `atNs` may still be on its way.
    bool waitForFrame(int64_t atNs, const std::function<bool(const PixelBuffer&)>& test) {
        std::unique_lock lock(m_mutex);
        m_matched.reset();
        if (!m_latest.pixels.isNull() && m_latest.hostTimeNs <= atNs && test(m_latest.pixels)) m_matched = m_latest;
        m_test = test;
        const bool ok = m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_error || m_matched; });
        m_test = nullptr;
        if (m_error) ADD_FAILURE() << "the stream stopped: " << m_error->description;
        if (m_matched) m_latest = *m_matched;   // the frame that matched is the one to examine
        return ok && !m_error;
    }
    std::optional<X11ScreenStream::Error> waitForError() {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_error.has_value(); });
        return m_error;
    }
    std::vector<int64_t> times() {
        std::lock_guard lock(m_mutex);
        return m_times;
    }
    size_t count() {
        std::lock_guard lock(m_mutex);
        return m_times.size();
    }
    // Per frame: whether it came with the very pixel buffer of the frame before.
    std::vector<bool> sameBuffers() {
        std::lock_guard lock(m_mutex);
        return m_sameBuffers;
    }
    // Waits (at most 10 s) until `n` frames came.
    bool waitForCount(size_t n) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_times.size() >= n; });
    }
    // Keeps every frame that comes (as a consumer that is behind would) until released.
    void hold(bool on) {
        std::lock_guard lock(m_mutex);
        m_holding = on;
        if (!on) m_held.clear();
    }
    X11ScreenStream::Frame latest() {
        std::lock_guard lock(m_mutex);
        return m_latest;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    X11ScreenStream::Frame m_latest;
    std::function<bool(const PixelBuffer&)> m_test;
    std::optional<X11ScreenStream::Frame> m_matched;
    std::vector<int64_t> m_times;
    std::vector<bool> m_sameBuffers;
    PixelBuffer m_previous;
    bool m_holding = false;
    std::vector<X11ScreenStream::Frame> m_held;
    std::optional<X11ScreenStream::Error> m_error;
};

#define ASSERT_STARTS(stream)                                               \
    do {                                                                    \
        auto started_ = (stream).start();                                   \
        ASSERT_TRUE(started_) << started_.error().description;              \
    } while (0)

// A colour no test window has for points outside the picture.
Color pixel(const PixelBuffer& b, int x, int y) {
    if (x < 0 || y < 0 || x >= b.width() || y >= b.height()) return {1, 2, 3};
    const uint8_t* p = b.planeData(0) + y * b.bytesPerRow(0) + x * 4;
    return {p[2], p[1], p[0]};
}
bool near(Color a, Color b, int tolerance = 8) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}
constexpr Color kRed{255, 0, 0};
constexpr Color kGreen{0, 255, 0};
constexpr Color kBlue{0, 0, 255};

uint32_t pixelValue(Color c) { return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b; }

// A window the window manager leaves alone (override-redirect), exactly where it is put, of
// one colour, drawn through a connection of the test's own; it may have children and a shape.
class PaintedWindow {
public:
    PaintedWindow(XcbConnection& x, Color color, Rect r, uint32_t parent = 0) : m_x(x) {
        xcb_connection_t* c = x.get();
        m_id = xcb_generate_id(c);
        const uint32_t values[] = {pixelValue(color), 1u};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_id, parent ? parent : x.root(), int16_t(r.minX()),
                          int16_t(r.minY()), uint16_t(r.width()), uint16_t(r.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    }
    ~PaintedWindow() {
        xcb_destroy_window(m_x.get(), m_id);
        sync();
    }
    PaintedWindow(const PaintedWindow&) = delete;
    PaintedWindow& operator=(const PaintedWindow&) = delete;
    uint32_t id() const { return m_id; }

    void show() {
        xcb_map_window(m_x.get(), m_id);
        sync();
    }
    void claimForProcess(int64_t pid) {
        m_x.internAtoms({"_NET_WM_PID"});
        const uint32_t value = static_cast<uint32_t>(pid);
        xcb_change_property(m_x.get(), XCB_PROP_MODE_REPLACE, m_id, m_x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                            &value);
        sync();
    }
    // Only these rectangles (window pixels) of the window show.
    void shapeTo(const std::vector<xcb_rectangle_t>& rects) {
        xcb_shape_rectangles(m_x.get(), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, m_id, 0,
                             0, static_cast<uint32_t>(rects.size()), rects.data());
        sync();
    }
    // Paints a rectangle (window pixels) in another colour.
    void fill(Rect r, Color color) {
        xcb_connection_t* c = m_x.get();
        const uint32_t gc = xcb_generate_id(c);
        const uint32_t values[] = {pixelValue(color)};
        xcb_create_gc(c, gc, m_id, XCB_GC_FOREGROUND, values);
        const xcb_rectangle_t rect{int16_t(r.minX()), int16_t(r.minY()), uint16_t(r.width()), uint16_t(r.height())};
        xcb_poly_fill_rectangle(c, m_id, gc, 1, &rect);
        xcb_free_gc(c, gc);
        sync();
    }

private:
    // Waits until the server has done everything asked so far.
    void sync() {
        free(xcb_get_input_focus_reply(m_x.get(), xcb_get_input_focus(m_x.get()), nullptr));
    }
    XcbConnection& m_x;
    uint32_t m_id = 0;
};

// The right monitor of the test display, so that the left one stays free for other tests; each
// test keeps to its own part of it, since tests run side by side on the same display.
constexpr Rect kRightMonitor{1920, 0, 1920, 1080};

X11ScreenStream::Configuration regionConfig(Rect sourceRect) {
    X11ScreenStream::Configuration c;
    c.monitorName = "NV-RIGHT";
    c.displayRect = kRightMonitor;
    c.sourceRect = sourceRect;
    c.width = static_cast<int>(sourceRect.width());
    c.height = static_cast<int>(sourceRect.height());
    c.minimumFrameIntervalNs = kNsPerSecond / 30;
    c.showsCursor = false;
    return c;
}

class X11ScreenStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!hasDisplay()) NORVALE_MISSING_SERVICE() << "needs the test display";
    }
};

TEST_F(X11ScreenStreamTest, RegionFollowsAMovingWindowAtTheConfiguredSizeAndRate) {
    const Rect source{200, 100, 640, 360};   // root (2120, 100) to (2760, 460)
    TestWindow red("s8-moving-red", kRed, 2150, 120, 200, 150);
    FrameSink sink;
    auto cfg = regionConfig(source);
    X11ScreenStream stream(cfg, sink.handlers());
    ASSERT_STARTS(stream);

    auto inFrame = [&](Rect root) {   // centre of a root rectangle in frame pixels
        return std::pair<int, int>(static_cast<int>(root.midX() - 1920 - source.minX()),
                                   static_cast<int>(root.midY() - source.minY()));
    };
    auto [x1, y1] = inFrame(red.rect());
    ASSERT_TRUE(sink.waitForFrame(hostTimeNs(), [&](const auto& b) { return near(pixel(b, x1, y1), kRed); }));
    X11ScreenStream::Frame first = sink.latest();
    EXPECT_EQ(first.pixels.width(), 640);
    EXPECT_EQ(first.pixels.height(), 360);

    red.move(2450, 250);
    auto [x2, y2] = inFrame(red.rect());
    const int64_t moved = hostTimeNs();
    EXPECT_TRUE(sink.waitForFrame(moved, [&](const auto& b) {
        return near(pixel(b, x2, y2), kRed) && !near(pixel(b, x1, y1), kRed);
    }));
    stream.stop();

    // Never more frames than the rate allows over the span they cover.
    const std::vector<int64_t> times = sink.times();
    ASSERT_GE(times.size(), 2u);
    for (size_t i = 1; i < times.size(); ++i) ASSERT_GT(times[i], times[i - 1]);
    EXPECT_LE(static_cast<int64_t>(times.size()), (times.back() - times.front()) / cfg.minimumFrameIntervalNs + 2);
}

TEST_F(X11ScreenStreamTest, WindowsOnTheLeaveOutListNeverShow) {
    struct Case {
        const char* name;
        bool byProcess;   // else by window identifier
    };
    for (const Case& c : {Case{"by this process's identifier", true}, Case{"by window identifier", false}}) {
        SCOPED_TRACE(c.name);
        const Rect source{0, 500, 800, 450};   // root (1920, 500) to (2720, 950)
        TestWindow red(QString("s8-below-red-%1").arg(c.byProcess), kRed, 1950, 520, 500, 300);
        TestWindow green(QString("s8-own-green-%1").arg(c.byProcess), kGreen, 2100, 600, 400, 250);
        green.raise();
        auto cfg = regionConfig(source);
        if (c.byProcess) {
            green.claimForThisProcess();
            cfg.excludedProcessIDs = {getpid()};
        } else {
            cfg.excludedWindowIDs = {green.id()};
        }
        FrameSink sink;
        X11ScreenStream stream(cfg, sink.handlers());
        ASSERT_STARTS(stream);

        const Rect g = green.rect(), r = red.rect();
        const int gx = static_cast<int>(g.midX() - 1920), gy = static_cast<int>(g.midY() - 500);
        // Where the left-out window covers the red one, the red one shows; elsewhere the
        // background does. No pixel of the left-out window remains.
        const int ox = static_cast<int>((g.minX() + r.maxX()) / 2 - 1920), oy = static_cast<int>((g.minY() + r.maxY()) / 2 - 500);
        ASSERT_TRUE(sink.waitForFrame(hostTimeNs(), [&](const auto& b) { return near(pixel(b, ox, oy), kRed); }));
        const auto frame = sink.latest();
        int greenPixels = 0;
        for (int y = 0; y < frame.pixels.height(); ++y)
            for (int x = 0; x < frame.pixels.width(); ++x) greenPixels += near(pixel(frame.pixels, x, y), kGreen, 40);
        EXPECT_EQ(greenPixels, 0);
        EXPECT_FALSE(near(pixel(frame.pixels, gx, gy), kGreen, 40));

        // The same window is pictured when nothing leaves it out.
        auto plain = regionConfig(source);
        FrameSink plainSink;
        X11ScreenStream plainStream(plain, plainSink.handlers());
        ASSERT_STARTS(plainStream);
        EXPECT_TRUE(plainSink.waitForFrame(hostTimeNs(), [&](const auto& b) { return near(pixel(b, gx, gy), kGreen); }));
    }
}

TEST_F(X11ScreenStreamTest, ConvertsToVideoRangeBt709) {
    struct Case {
        const char* name;
        Color color;
        int y, cb, cr;   // expected samples, video range
    };
    const Case cases[] = {
        {"red", kRed, 63, 102, 240},
        {"green", kGreen, 173, 42, 26},
        {"blue", kBlue, 32, 240, 118},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestWindow w(QString("s8-nv12-%1").arg(n++), c.color, 3400, 700, 300, 200);
        auto cfg = regionConfig(Rect(w.rect().minX() - 1920 + 20, w.rect().minY() + 20, 100, 80));
        cfg.pixelFormat = PixelFormat::nv12;
        FrameSink sink;
        X11ScreenStream stream(cfg, sink.handlers());
        ASSERT_STARTS(stream);
        ASSERT_TRUE(sink.waitForFrame(hostTimeNs(), [&](const auto& b) {
            return std::abs(b.planeData(0)[40 * b.bytesPerRow(0) + 50] - c.y) <= 2;
        }));
        const PixelBuffer b = sink.latest().pixels;
        ASSERT_EQ(b.format(), PixelFormat::nv12);
        const uint8_t* uv = b.planeData(1) + 20 * b.bytesPerRow(1) + 50;
        EXPECT_NEAR(uv[0], c.cb, 2);
        EXPECT_NEAR(uv[1], c.cr, 2);
    }
}

TEST_F(X11ScreenStreamTest, PointerAndClickMarksAreDrawnOnlyWhenAsked) {
    struct Case {
        const char* name;
        bool cursor;
        bool clicks;
    };
    TestWindow red("s8-pointer-red", kRed, 3350, 100, 400, 300);
    const Rect r = red.rect();
    const Rect source(r.minX() - 1920, r.minY(), 400, 300);
    const int px = static_cast<int>(r.midX()), py = static_cast<int>(r.midY());
    for (const Case& c : {Case{"neither", false, false}, Case{"pointer", true, false}, Case{"clicks", false, true}}) {
        SCOPED_TRACE(c.name);
        auto cfg = regionConfig(source);
        cfg.showsCursor = c.cursor;
        cfg.showsClicks = c.clicks;
        FrameSink sink;
        X11ScreenStream stream(cfg, sink.handlers());
        ASSERT_STARTS(stream);
        runProgram("xdotool", {"mousemove", QString::number(px), QString::number(py)});
        ASSERT_TRUE(sink.waitForFrame(hostTimeNs(), [](const auto&) { return true; }));
        if (c.clicks) runProgram("xdotool", {"click", "1"});
        const int64_t after = hostTimeNs();
        // Pixels that are not red within the ring's reach of the pointer.
        auto marked = [&](const PixelBuffer& b) {
            int count = 0;
            for (int y = 150 - 24; y <= 150 + 24; ++y)
                for (int x = 200 - 24; x <= 200 + 24; ++x) count += !near(pixel(b, x, y), kRed, 30);
            return count;
        };
        if (c.cursor || c.clicks) {
            EXPECT_TRUE(sink.waitForFrame(after, [&](const auto& b) { return marked(b) > 20; }));
        } else {
            ASSERT_TRUE(sink.waitForFrame(after, [](const auto&) { return true; }));
            EXPECT_EQ(marked(sink.latest().pixels), 0);
        }
        runProgram("xdotool", {"mousemove", "3800", "1050"});
    }
}

// The window manager's frame around a window: left, right, top, bottom.
std::array<int, 4> frameExtents(uint32_t window) {
    const QString text = runProgram("xprop", {"-id", QString::number(window), "_NET_FRAME_EXTENTS"});
    const QRegularExpressionMatch m = QRegularExpression(R"(=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+))").match(text);
    if (!m.hasMatch()) return {0, 0, 0, 0};
    return {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt()};
}

TEST_F(X11ScreenStreamTest, WindowCaptureShowsTheFramedWindowAtItsSizeAndEndsWhenItCloses) {
    TestWindow red("s8-window-red", kRed, 2800, 480, 320, 240);
    TestWindow blue("s8-window-blue", kBlue, 2900, 530, 300, 200);
    blue.raise();
    // The size a window source resolves to: the window with its frame.
    const auto [left, right, top, bottom] = frameExtents(red.id());
    X11ScreenStream::Configuration cfg;
    cfg.windowID = red.id();
    cfg.width = 320 + left + right;
    cfg.height = 240 + top + bottom;
    cfg.showsCursor = false;
    FrameSink sink;
    X11ScreenStream stream(cfg, sink.handlers());
    ASSERT_STARTS(stream);
    // The covered part is the window's own picture, not the window above it.
    auto clientIsRed = [&](const PixelBuffer& b) {
        return near(pixel(b, left + 1, top + 1), kRed) && near(pixel(b, left + 318, top + 238), kRed) &&
               near(pixel(b, left + 160, top + 120), kRed);
    };
    ASSERT_TRUE(sink.waitForFrame(hostTimeNs(), clientIsRed));
    const PixelBuffer b = sink.latest().pixels;
    ASSERT_EQ(b.width(), cfg.width);
    ASSERT_EQ(b.height(), cfg.height);
    // At one to one: every pixel of the window is its own, and the frame is around it.
    int notRed = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) notRed += !near(pixel(b, left + x, top + y), kRed);
    EXPECT_EQ(notRed, 0);
    // No black bars: no row and no column of the picture is black from end to end.
    auto black = [&](int x, int y) { return near(pixel(b, x, y), Color{0, 0, 0}, 2); };
    for (int y = 0; y < b.height(); ++y) {
        int n = 0;
        for (int x = 0; x < b.width(); ++x) n += black(x, y);
        ASSERT_LT(n, b.width()) << "row " << y << " is black";
    }
    for (int x = 0; x < b.width(); ++x) {
        int n = 0;
        for (int y = 0; y < b.height(); ++y) n += black(x, y);
        ASSERT_LT(n, b.height()) << "column " << x << " is black";
    }

    red.close();
    const auto error = sink.waitForError();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, X11ScreenStream::Error::Code::sourceUnavailable);
    EXPECT_FALSE(stream.isRunning());
}

TEST_F(X11ScreenStreamTest, AShapedWindowShowsItsOwnPixelsAndWhatLiesBesideItsShape) {
    auto x = XcbConnection::open();
    ASSERT_TRUE(x);
    // The recorded window shows only its left half, over a red window that another covers.
    PaintedWindow red(*x, kRed, Rect(3300, 800, 300, 200));
    red.show();
    PaintedWindow green(*x, kGreen, Rect(3350, 850, 200, 120));
    green.shapeTo({xcb_rectangle_t{0, 0, 100, 120}});
    green.show();
    X11ScreenStream::Configuration cfg;
    cfg.windowID = green.id();
    cfg.width = 200;
    cfg.height = 120;
    cfg.showsCursor = false;
    FrameSink sink;
    X11ScreenStream stream(cfg, sink.handlers());
    ASSERT_STARTS(stream);
    auto wholly = [](const PixelBuffer& b, int x0, int x1, Color c) {
        for (int y = 0; y < b.height(); y += 7)
            for (int x = x0; x < x1; x += 7)
                if (!near(pixel(b, x, y), c)) return false;
        return true;
    };
    EXPECT_TRUE(sink.waitForFrame(hostTimeNs(), [&](const PixelBuffer& b) {
        return wholly(b, 0, 100, kGreen) && wholly(b, 100, 200, kRed);
    }));
    // What lies beside the shape changes, and the picture follows.
    red.fill(Rect(150, 50, 150, 150), kBlue);   // root (3450, 850) onwards: the right half
    EXPECT_TRUE(sink.waitForFrame(hostTimeNs(), [&](const PixelBuffer& b) {
        return wholly(b, 0, 100, kGreen) && wholly(b, 100, 200, kBlue);
    }));
}

// Pixels within the ring's reach of a point that are not `c`.
int markedAround(const PixelBuffer& b, int cx, int cy, Color c) {
    int count = 0;
    for (int y = cy - 24; y <= cy + 24; ++y)
        for (int x = cx - 24; x <= cx + 24; ++x) count += !near(pixel(b, x, y), c, 30);
    return count;
}

TEST_F(X11ScreenStreamTest, AStillScreenRepeatsItsPictureSlowlyUntilThePictureOrThePointerChanges) {
    const Rect source{80, 560, 480, 320};   // root (2000, 560) to (2480, 880)
    runProgram("xdotool", {"mousemove", "3830", "1070"});   // away from the area
    auto x = XcbConnection::open();
    ASSERT_TRUE(x);
    PaintedWindow red(*x, kRed, Rect(2040, 600, 300, 200));
    red.show();
    auto cfg = regionConfig(source);
    cfg.showsCursor = true;
    FrameSink sink;
    X11ScreenStream stream(cfg, sink.handlers());
    ASSERT_STARTS(stream);
    ASSERT_TRUE(sink.waitForFrame(hostTimeNs(), [](const auto& b) { return near(pixel(b, 190, 140), kRed); }));

    // Nothing changes: the same picture keeps coming, a twentieth of a second apart or more, not
    // at the rate of 30 a second, in the very buffer of the frame before (a consumer sees by it
    // that nothing changed).
    const size_t still = sink.count();
    ASSERT_TRUE(sink.waitForCount(still + 12));
    {
        const std::vector<int64_t> times = sink.times();
        const std::vector<bool> same = sink.sameBuffers();
        for (size_t i = still; i < times.size(); ++i) {
            EXPECT_GE(times[i] - times[i - 1], kNsPerSecond / 20) << "frame " << i;
            EXPECT_TRUE(same[i]) << "frame " << i;
        }
        EXPECT_TRUE(near(pixel(sink.latest().pixels, 190, 140), kRed));
    }

    // A 16×16 square changing in the area's corner shows in the very next frame.
    size_t before = sink.count();
    PaintedWindow corner(*x, kBlue, Rect(2464, 864, 16, 16));
    corner.show();
    ASSERT_TRUE(sink.waitForCount(before + 1));
    {
        const PixelBuffer b = sink.latest().pixels;
        EXPECT_TRUE(near(pixel(b, 464, 304), kBlue));
        EXPECT_TRUE(near(pixel(b, 479, 319), kBlue));
        EXPECT_FALSE(near(pixel(b, 463, 303), kBlue));
        EXPECT_TRUE(near(pixel(b, 190, 140), kRed));
    }
    corner.fill(Rect(0, 0, 8, 8), kGreen);   // a change inside the square alone
    ASSERT_TRUE(sink.waitForFrame(hostTimeNs(), [](const auto& b) {
        return near(pixel(b, 467, 307), kGreen) && near(pixel(b, 475, 315), kBlue);
    }));
    {
        // Each change came in a buffer of its own.
        const std::vector<bool> same = sink.sameBuffers();
        EXPECT_GE(std::count(same.begin() + static_cast<std::ptrdiff_t>(before), same.end(), false), 2);
    }

    // A pointer that moves over the still picture is a change too, and it is drawn.
    before = sink.count();
    runProgram("xdotool", {"mousemove", "2190", "700"});
    ASSERT_TRUE(sink.waitForCount(before + 1));
    EXPECT_TRUE(sink.waitForFrame(hostTimeNs(), [](const auto& b) { return markedAround(b, 190, 140, kRed) > 20; }));
    runProgram("xdotool", {"mousemove", "3830", "1070"});
    stream.stop();
    EXPECT_EQ(stream.statistics().droppedInFlight, 0u);
}

TEST_F(X11ScreenStreamTest, AConsumerHoldingFiveFramesGetsNoMoreUntilItLetsGo) {
    const Rect source{80, 200, 320, 240};   // root (2000, 200) to (2320, 440)
    auto x = XcbConnection::open();
    ASSERT_TRUE(x);
    PaintedWindow red(*x, kRed, Rect(2000, 200, 320, 240));
    red.show();
    auto cfg = regionConfig(source);
    FrameSink sink;
    X11ScreenStream stream(cfg, sink.handlers());
    ASSERT_STARTS(stream);
    ASSERT_TRUE(sink.waitForFrame(hostTimeNs(), [](const auto& b) { return near(pixel(b, 160, 120), kRed); }));

    sink.hold(true);
    const size_t before = sink.count();
    // Eight changes, each waited for on the server; at most five frames can be out.
    for (int i = 0; i < 8; ++i) {
        red.fill(Rect(10 * i, 10, 8, 8), kBlue);
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    // The first frame held before holding started is gone: four more fit.
    EXPECT_LE(sink.count() - before, 5u);
    EXPECT_GE(stream.statistics().droppedInFlight, 1u);

    // Once let go, the last change goes out although nothing changes any more.
    sink.hold(false);
    EXPECT_TRUE(sink.waitForFrame(hostTimeNs(), [](const auto& b) { return near(pixel(b, 74, 14), kBlue); }));
}

TEST_F(X11ScreenStreamTest, ARegionFollowsItsMonitorWhenTheMonitorMoves) {
    // Puts the right monitor back where the test display has it, whatever happens.
    struct Restore {
        ~Restore() { setMonitor(1920); }
        static void setMonitor(int x) {
            // One request after the other in one run, so the monitor is never missing for long.
            runProgram("xrandr", {"--delmonitor", "NV-RIGHT", "--setmonitor", "NV-RIGHT",
                                  QString("1920/508x1080/286+%1+0").arg(x), "none"});
        }
    } restore;
    auto x = XcbConnection::open();
    ASSERT_TRUE(x);
    PaintedWindow red(*x, kRed, Rect(2050, 800, 200, 150));   // root x 2050..2250
    red.show();
    const Rect source{100, 780, 320, 200};   // root x 2020..2340 now
    auto cfg = regionConfig(source);
    std::mutex mutex;
    std::optional<Rect> reported;
    FrameSink sink;
    auto handlers = sink.handlers();
    handlers.displayChanged = [&](Rect r) {
        std::lock_guard lock(mutex);
        reported = r;
    };
    X11ScreenStream stream(cfg, handlers);
    ASSERT_STARTS(stream);
    // Frame x = root x − 2020: red from 30 to 230.
    ASSERT_TRUE(sink.waitForFrame(hostTimeNs(), [](const auto& b) {
        return near(pixel(b, 50, 100), kRed) && !near(pixel(b, 280, 100), kRed);
    }));

    Restore::setMonitor(1820);
    // Frame x = root x − 1920: red from 130 to 330.
    EXPECT_TRUE(sink.waitForFrame(hostTimeNs(), [](const auto& b) {
        return !near(pixel(b, 50, 100), kRed) && near(pixel(b, 280, 100), kRed);
    }));
    stream.stop();
    std::lock_guard lock(mutex);
    ASSERT_TRUE(reported.has_value());
    EXPECT_EQ(*reported, Rect(1820, 0, 1920, 1080));
}

TEST_F(X11ScreenStreamTest, OurWindowsStayOutAtAnyDepthAndOnlyWithinTheirShape) {
    // A root of a colour that no window has. A compositing manager may draw the desktop in a
    // colour of its own: the desktop is what the first picture shows where no window is.
    constexpr Color kOlive{0x80, 0x80, 0x00};
    struct Background {
        Background() { runProgram("xsetroot", {"-solid", "#808000"}); }
        ~Background() { runProgram("xsetroot", {"-solid", "black"}); }
    } background;
    const Rect source{1000, 100, 400, 300};   // root (2920, 100) to (3320, 400)
    auto x = XcbConnection::open();
    ASSERT_TRUE(x);
    PaintedWindow red(*x, kRed, Rect(2920, 100, 200, 300));   // the left half of the area
    red.show();
    auto cfg = regionConfig(source);
    cfg.excludedProcessIDs = {getpid()};
    FrameSink sink;
    X11ScreenStream stream(cfg, sink.handlers());
    ASSERT_STARTS(stream);
    x->internAtoms({"_NET_WM_CM_S0"});
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(x->get(), xcb_get_selection_owner(x->get(), x->atom("_NET_WM_CM_S0")), nullptr);
    const bool composited = owner && owner->owner != XCB_NONE;
    free(owner);
    ASSERT_TRUE(sink.waitForFrame(hostTimeNs(), [&](const auto& b) {
        return near(pixel(b, 100, 150), kRed) && (composited || near(pixel(b, 300, 150), kOlive));
    }));
    const Color desktop = pixel(sink.latest().pixels, 300, 150);
    EXPECT_FALSE(near(desktop, Color{0, 0, 0}));

    // Ours is two levels below a holder that says nothing about its owner, the way a toolkit
    // nests a window in wrappers; the holder shows only its left half. It lies across the
    // red window's edge, so that its visible half covers red and root alike.
    PaintedWindow holder(*x, kBlue, Rect(3070, 150, 200, 160));
    PaintedWindow wrapper(*x, kBlue, Rect(0, 0, 200, 160), holder.id());
    PaintedWindow ours(*x, kGreen, Rect(0, 0, 200, 160), wrapper.id());
    ours.claimForProcess(getpid());
    ours.show();
    wrapper.show();
    holder.shapeTo({xcb_rectangle_t{0, 0, 100, 160}});
    holder.show();
    // As the application asks when it opens a window of its own: the whole area is read again.
    const size_t before = sink.count();
    stream.reapplyFilter();
    ASSERT_TRUE(sink.waitForCount(before + 1));
    const PixelBuffer b = sink.latest().pixels;
    int ourPixels = 0;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) ourPixels += near(pixel(b, x, y), kGreen, 40) || near(pixel(b, x, y), kBlue, 40);
    EXPECT_EQ(ourPixels, 0);
    // Under our window the red one shows, and where no window lies below it the desktop (a
    // plain colour: no wallpaper pixmap is published); beside its shape the desktop as it is.
    EXPECT_TRUE(near(pixel(b, 180, 130), kRed));
    EXPECT_TRUE(near(pixel(b, 225, 130), desktop));
    EXPECT_TRUE(near(pixel(b, 300, 130), desktop));

    // A change of the red window wholly under ours shows too, though the screen never shows it.
    constexpr Color kWhite{255, 255, 255};
    red.fill(Rect(170, 60, 20, 20), kWhite);   // root (3090, 160): inside our window's shape
    EXPECT_TRUE(sink.waitForFrame(hostTimeNs(), [&](const auto& f) { return near(pixel(f, 180, 70), kWhite); }));
}

// An X server of the test's own, without the Composite extension; it can be killed.
class PrivateServer {
public:
    PrivateServer() {
        // The server picks a free display number and writes it to its standard output.
        m_server.start("Xvfb", {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-extension", "Composite"});
        if (m_server.waitForReadyRead(10'000)) m_name = ":" + QString::fromUtf8(m_server.readLine()).trimmed();
    }
    ~PrivateServer() { kill(); }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;
    QString name() const { return m_name; }
    void kill() {
        if (m_server.state() == QProcess::NotRunning) return;
        m_server.kill();
        m_server.waitForFinished();
    }

private:
    QProcess m_server;
    QString m_name;
};

TEST_F(X11ScreenStreamTest, WithoutCompositeTheRootIsGrabbedAndALostServerEndsTheStream) {
    PrivateServer server;
    ASSERT_FALSE(server.name().isEmpty()) << "the private X server did not start";
    QProcess window;   // unmanaged on this server: placed exactly where asked
    window.start("xmessage", {"-display", server.name(), "-xrm", "*borderWidth: 0", "-bg", "#ff0000", "-fg", "#ff0000",
                              "-geometry", "200x150+100+100", "-buttons", "", " "});
    X11ScreenStream::Configuration c;
    c.displayName = server.name().toStdString();
    c.displayRect = Rect(0, 0, 640, 480);
    c.width = 320;
    c.height = 240;
    c.showsCursor = false;
    c.excludedProcessIDs = {getpid()};
    LogCapture logs;
    FrameSink sink;
    X11ScreenStream stream(c, sink.handlers());
    ASSERT_STARTS(stream);
    // Half size: the window's middle at (100, 87).
    EXPECT_TRUE(sink.waitForFrame(hostTimeNs(), [](const auto& b) { return near(pixel(b, 100, 87), kRed); }));
    const auto notes = logs.messages("capture");
    EXPECT_NE(std::find_if(notes.begin(), notes.end(), [](const std::string& m) { return m.find("Composite") != std::string::npos; }),
              notes.end());

    window.kill();
    window.waitForFinished();
    server.kill();
    const auto error = sink.waitForError();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, X11ScreenStream::Error::Code::connectionLost);
    EXPECT_FALSE(stream.isRunning());
}

TEST_F(X11ScreenStreamTest, PreparationMakesTheFramesAheadAndTheFirstFrameStillShowsThePictureOfTheStart) {
    const Rect source{1480, 700, 320, 240};   // root (3400, 700) to (3720, 940)
    FrameSink sink;
    X11ScreenStream stream(regionConfig(source), sink.handlers());
    EXPECT_EQ(stream.idleFrameCount(), 0u);
    auto prepared = stream.prepare();
    ASSERT_TRUE(prepared) << prepared.error().description;
    EXPECT_FALSE(stream.isRunning());
    EXPECT_GT(stream.idleFrameCount(), 0u) << "the frames are to be made before the first tick";
    EXPECT_EQ(sink.count(), 0u);

    // Painted between preparation and start: what preparation read is not taken for the picture.
    TestWindow green("s8-prepared-green", kGreen, 3450, 740, 160, 120);
    ASSERT_STARTS(stream);
    const auto [x, y] = std::pair<int, int>(static_cast<int>(green.rect().midX() - 1920 - source.minX()),
                                            static_cast<int>(green.rect().midY() - source.minY()));
    EXPECT_TRUE(sink.waitForFrame(hostTimeNs(), [&](const auto& b) { return near(pixel(b, x, y), kGreen); }));
    stream.stop();
}

TEST_F(X11ScreenStreamTest, AChangeIsGrabbedAsItIsDrawnAndAFasterSourceGetsFramesAtTheRate) {
    const Rect source{1480, 430, 320, 240};   // root (3400, 430) to (3720, 670)
    runProgram("xdotool", {"mousemove", "3830", "1070"});
    auto x = XcbConnection::open();
    ASSERT_TRUE(x);
    PaintedWindow window(*x, kRed, Rect(3400, 430, 320, 240));
    window.show();

    {
        // One frame every six seconds at most: a change drawn once the rate allows a frame, well
        // before the next look, is grabbed as it is drawn, not at that look.
        auto cfg = regionConfig(source);
        cfg.minimumFrameIntervalNs = 6 * kNsPerSecond;
        FrameSink sink;
        X11ScreenStream stream(cfg, sink.handlers());
        ASSERT_STARTS(stream);
        ASSERT_TRUE(sink.waitForFrame(hostTimeNs(), [](const auto& b) { return near(pixel(b, 160, 120), kRed); }));
        // A test thread that oversleeps past the look sees the still picture handed on first, and
        // then the rate rightly holds the change back: such a try says nothing, and the next one
        // starts from its frame.
        bool between = false;
        const Color colours[] = {kGreen, kBlue, kGreen, kBlue};
        for (const Color& colour : colours) {
            const int64_t first = sink.latest().hostTimeNs;
            std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(first)) +
                                          std::chrono::milliseconds(4600));
            const int64_t drawn = hostTimeNs();
            window.fill(Rect(0, 0, 320, 240), colour);
            ASSERT_TRUE(sink.waitForFrame(drawn, [&](const auto& b) { return near(pixel(b, 160, 120), colour); }));
            const int64_t shown = sink.latest().hostTimeNs;
            const std::vector<int64_t> times = sink.times();
            between = std::none_of(times.begin(), times.end(), [&](int64_t t) { return t > first && t < shown; });
            if (!between) continue;
            EXPECT_LT(shown, first + cfg.minimumFrameIntervalNs)
                << "drawn " << (drawn - first) / 1'000'000 << " ms after the frame before, shown "
                << (shown - drawn) / 1'000'000 << " ms later";
            break;
        }
        EXPECT_TRUE(between) << "no change could be drawn before the next look";
        stream.stop();
    }
    {
        // Drawn on every 4 ms for a second and a half: frames at the configured rate, no faster.
        auto cfg = regionConfig(source);
        cfg.minimumFrameIntervalNs = kNsPerSecond / 20;
        FrameSink sink;
        X11ScreenStream stream(cfg, sink.handlers());
        ASSERT_STARTS(stream);
        ASSERT_TRUE(sink.waitForCount(1));
        const int64_t from = hostTimeNs();
        for (int n = 0; hostTimeNs() - from < 1'500'000'000; ++n) {
            window.fill(Rect(0, 0, 320, 240), n % 2 ? kBlue : kGreen);
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        stream.stop();
        // The rate holds over the stream's life: a frame that came late may be followed by a few
        // closer ones, but never more frames than the whole span allows.
        const std::vector<int64_t> times = sink.times();
        ASSERT_GE(std::count_if(times.begin(), times.end(), [&](int64_t t) { return t >= from; }), 3);
        EXPECT_LE(static_cast<int64_t>(times.size()), (times.back() - times.front()) / cfg.minimumFrameIntervalNs + 2);
    }
}

TEST_F(X11ScreenStreamTest, DrawingBesideThePictureAddsNoGrabToTheLooksAndDrawingInItIsRead) {
    struct Case {
        const char* name;
        bool window;   // the pictured window alone, else the region of the monitor it covers
    };
    runProgram("xdotool", {"mousemove", "3830", "1070"});
    auto x = XcbConnection::open();
    ASSERT_TRUE(x);
    const Rect pictured{2760, 10, 160, 80};   // root
    PaintedWindow red(*x, kRed, pictured);
    red.show();
    PaintedWindow beside(*x, kBlue, Rect(2760, 90, 160, 150));   // just below it, edge to edge
    beside.show();
    for (const Case& c : {Case{"a region", false}, Case{"a window", true}}) {
        SCOPED_TRACE(c.name);
        auto cfg = regionConfig(Rect(pictured.minX() - 1920, pictured.minY(), pictured.width(), pictured.height()));
        if (c.window) {
            cfg.monitorName.reset();
            cfg.sourceRect.reset();
            cfg.windowID = red.id();
        }
        cfg.minimumFrameIntervalNs = kNsPerSecond / 5;
        FrameSink sink;
        X11ScreenStream stream(cfg, sink.handlers());
        ASSERT_STARTS(stream);
        ASSERT_TRUE(sink.waitForFrame(hostTimeNs(), [](const auto& b) { return near(pixel(b, 80, 40), kRed); }));

        // Drawn on every 4 ms beside the picture: the picture is still looked at once per
        // interval, as a still screen is, and no more often.
        const uint64_t grabsBefore = stream.statistics().grabs;
        const int64_t from = hostTimeNs();
        for (int n = 0; hostTimeNs() - from < 2 * kNsPerSecond; ++n) {
            beside.fill(Rect(0, 0, 160, 150), n % 2 ? kGreen : kBlue);
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        const uint64_t grabs = stream.statistics().grabs - grabsBefore;
        const int64_t span = hostTimeNs() - from;
        EXPECT_LE(grabs, static_cast<uint64_t>(span / cfg.minimumFrameIntervalNs + 2));

        // Drawing in the picture, in the drawable's own pixels or the root's, is read where it is.
        red.fill(Rect(100, 40, 20, 20), kGreen);
        EXPECT_TRUE(sink.waitForFrame(hostTimeNs(), [](const auto& b) {
            return near(pixel(b, 110, 50), kGreen) && near(pixel(b, 95, 50), kRed) && near(pixel(b, 110, 35), kRed);
        }));
        stream.stop();
        red.fill(Rect(100, 40, 20, 20), kRed);
    }
}

TEST_F(X11ScreenStreamTest, StartFailsForWhatDoesNotExist) {
    struct Case {
        const char* name;
        std::function<void(X11ScreenStream::Configuration&)> change;
        X11ScreenStream::Error::Code code;
    };
    const Case cases[] = {
        {"no such window", [](auto& c) { c.windowID = 0x7ffffff0u; }, X11ScreenStream::Error::Code::sourceUnavailable},
        {"no such monitor", [](auto& c) { c.monitorName = "NV-NOWHERE"; }, X11ScreenStream::Error::Code::sourceUnavailable},
        {"no such display", [](auto& c) { c.displayName = ":4711"; }, X11ScreenStream::Error::Code::connectionFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = regionConfig(Rect(0, 0, 64, 64));
        c.change(cfg);
        X11ScreenStream stream(cfg, {});
        auto prepared = stream.prepare();
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error().code, c.code);
        auto started = stream.start();
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().code, c.code);
        EXPECT_FALSE(stream.isRunning());
    }
}

}  // namespace
