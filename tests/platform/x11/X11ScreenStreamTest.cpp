// test-resources: x11-desktop
// The X11 screen stream against the test display (Xvfb + openbox): solid-colour windows are
// X clients the test starts (xmessage), placed and moved with xdotool; a window "of this
// process" carries this process's identifier in _NET_WM_PID, as our own windows do.

#include "platform/core/Logger.h"
#include "platform/x11/X11ScreenStream.h"
#include "support/X11TestWindow.h"

#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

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
                    // Every frame is tested as it arrives, so a short-lived picture is not
                    // missed while the test thread sleeps.
                    if (m_test && f.hostTimeNs > m_after && m_test(f.pixels)) m_matched = f;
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
    // Waits (at most 10 s) until a frame taken after `afterNs` satisfies `test`.
    bool waitForFrame(int64_t afterNs, const std::function<bool(const PixelBuffer&)>& test) {
        std::unique_lock lock(m_mutex);
        m_test = test;
        m_after = afterNs;
        m_matched.reset();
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
    X11ScreenStream::Frame latest() {
        std::lock_guard lock(m_mutex);
        return m_latest;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    X11ScreenStream::Frame m_latest;
    std::function<bool(const PixelBuffer&)> m_test;
    int64_t m_after = 0;
    std::optional<X11ScreenStream::Frame> m_matched;
    std::vector<int64_t> m_times;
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
        if (!hasDisplay()) GTEST_SKIP() << "needs the test display";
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

TEST_F(X11ScreenStreamTest, WindowCaptureShowsTheWindowWholeAndEndsWhenItCloses) {
    TestWindow red("s8-window-red", kRed, 2800, 480, 320, 240);
    TestWindow blue("s8-window-blue", kBlue, 2900, 530, 300, 200);
    blue.raise();
    X11ScreenStream::Configuration cfg;
    cfg.windowID = red.id();
    cfg.width = 320;
    cfg.height = 240;
    cfg.showsCursor = false;
    FrameSink sink;
    X11ScreenStream stream(cfg, sink.handlers());
    ASSERT_STARTS(stream);
    // The covered part is the window's own picture, not the window above it.
    ASSERT_TRUE(sink.waitForFrame(hostTimeNs(), [](const auto& b) {
        return near(pixel(b, 10, 10), kRed) && near(pixel(b, 300, 220), kRed) && near(pixel(b, 160, 120), kRed);
    }));

    red.close();
    const auto error = sink.waitForError();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, X11ScreenStream::Error::Code::sourceUnavailable);
    EXPECT_FALSE(stream.isRunning());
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
        auto started = stream.start();
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().code, c.code);
        EXPECT_FALSE(stream.isRunning());
    }
}

}  // namespace
