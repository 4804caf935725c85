// test-resources: x11-desktop pulse-sink
// ScreenCapture over the real X server and sound server of the test environment: a window take
// ends with the window, and a display take delivers frames on the screen queue and the tone
// that plays on the default sink on the audio queue.

#include "capture/ScreenCapture.h"
#include "support/MissingService.h"
#include "support/X11TestWindow.h"

#include <QCoro/QCoroTask>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace norvale;

namespace {

using norvale::testing::runProgram;

// A solid 300×200 window owned by an xmessage process.
class TestWindow : public norvale::testing::X11TestWindow {
public:
    TestWindow(const QString& title, const char* color, int x, int y)
        : X11TestWindow(title, color, x, y, 300, 200) {}
};

// Lets the test's thread wait for deliveries that arrive on the capture's queues. One mutex guards
// all the state, and the condition variable is signalled for frames and stops, the two things the
// tests wait for.
class Output final : public ScreenCaptureOutput {
public:
    explicit Output(CaptureQueues queues) : m_queues(std::move(queues)) {}
    void appendScreenFrame(const platform::SampleBuffer& frame) override {
        NORVALE_ASSERT_ON(*m_queues.screen);
        std::lock_guard lock(m_mutex);
        // Only the newest frame is kept, while the count tells how many came.
        m_lastFrame = frame;
        ++m_frames;
        m_changed.notify_all();
    }
    void appendSystemAudio(const platform::SampleBuffer& audio) override {
        NORVALE_ASSERT_ON(*m_queues.audio);
        std::lock_guard lock(m_mutex);
        // Nothing is signalled here because no test waits for sound; the buffers are read after
        // the capture was stopped.
        m_audio.push_back(audio);
    }
    void screenStreamInterrupted(platform::MediaTime) override {}
    void screenCaptureStopped(const StopReason& reason) override {
        NORVALE_ASSERT_ON(*m_queues.control);
        std::lock_guard lock(m_mutex);
        m_stops.push_back(reason);
        m_changed.notify_all();
    }

    bool waitForFrames(int count) {
        std::unique_lock lock(m_mutex);
        // False after 10 seconds without enough frames. The condition is checked before waiting,
        // so frames that came earlier count too.
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_frames >= count; });
    }
    std::vector<StopReason> waitForStop() {
        std::unique_lock lock(m_mutex);
        // The result of the wait is ignored on purpose: after a timeout the list is empty, and the
        // caller's comparison fails instead of the test hanging.
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return !m_stops.empty(); });
        return m_stops;
    }
    platform::SampleBuffer lastFrame() {
        std::lock_guard lock(m_mutex);
        return m_lastFrame;
    }
    std::vector<platform::SampleBuffer> audio() {
        std::lock_guard lock(m_mutex);
        return m_audio;
    }

private:
    const CaptureQueues m_queues;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_frames = 0;
    platform::SampleBuffer m_lastFrame;
    std::vector<platform::SampleBuffer> m_audio;
    std::vector<StopReason> m_stops;
};

// Both variables are required by all the tests here, even those that record no sound.
bool hasTestServices() { return std::getenv("DISPLAY") && std::getenv("PULSE_SERVER"); }

TEST(ScreenCaptureX11Test, AWindowTakeEndsWhenTheWindowCloses) {
    if (!hasTestServices()) NORVALE_MISSING_SERVICE() << "needs the test display";
    TestWindow window("s8-capture-window", "#3366cc", 2750, 850);
    platform::ContentFilter filter;
    filter.kind = platform::ContentFilter::Kind::window;
    // The filter picks the window to capture, while the source kind given to the capture below
    // decides the wording of the stop reason.
    filter.windowID = window.id();
    const CaptureQueues queues = CaptureQueues::make();
    auto output = std::make_shared<Output>(queues);
    ScreenCapture capture(filter, 0, CaptureSource::Kind::window, queues,
                          ScreenStreamSettings::make({300, 200}, std::nullopt, true, 30, false, false, false));
    auto started = QCoro::waitFor(capture.start(output));
    ASSERT_TRUE(started) << started.error().description.toStdString();
    ASSERT_TRUE(output->waitForFrames(1));   // a still screen gives one frame
    const auto frame = output->lastFrame();
    EXPECT_EQ(frame.pixelBuffer().width(), 300);
    // Clicks are switched off in these settings, which selects the 4:2:0 format; the display take
    // further down shows clicks and gets BGRA.
    EXPECT_EQ(frame.pixelBuffer().format(), platform::PixelFormat::nv12);

    window.close();
    EXPECT_EQ(output->waitForStop(),
              std::vector<StopReason>{StopReason::sourceUnavailable("The window was closed.")});
    // The take has already ended by itself, and stopping it again must still complete.
    QCoro::waitFor(capture.stop());
}

// A monitor of the test's own on part of the right-hand one, removed again when the test ends.
class ExtraMonitor {
public:
    // "none" ties the monitor to no physical output, so it can cover part of an existing one.
    explicit ExtraMonitor(const platform::Rect& r) { runProgram("xrandr", {"--setmonitor", kName, geometry(r), "none"}); }
    // Also runs after `remove()`, when there is no such monitor any more; the result of the
    // command is not looked at.
    ~ExtraMonitor() { runProgram("xrandr", {"--delmonitor", kName}); }
    // A copy would delete the monitor when it was destroyed, while the first object still relied
    // on it.
    ExtraMonitor(const ExtraMonitor&) = delete;
    ExtraMonitor& operator=(const ExtraMonitor&) = delete;
    // The server changes no monitor in place: it is removed and set again in one go.
    void place(const platform::Rect& r) {
        runProgram("xrandr", {"--delmonitor", kName, "--setmonitor", kName, geometry(r), "none"});
    }
    void remove() { runProgram("xrandr", {"--delmonitor", kName}); }
    static constexpr const char* kName = "NV-EXTRA";

private:
    // Sizes in millimetres at 96 dpi, as the test display's own monitors are.
    static QString geometry(const platform::Rect& r) {
        // The cast drops the fraction: 640 px × 25.4 / 96 is 169.3, giving 169, and 360 px give
        // 95. A 640×360 monitor at (1920, 600) becomes "640/169x360/95+1920+600".
        const auto mm = [](double px) { return static_cast<int>(px * 25.4 / 96); };
        return QString("%1/%2x%3/%4+%5+%6").arg(r.width()).arg(mm(r.width())).arg(r.height()).arg(mm(r.height())).arg(r.minX()).arg(r.minY());
    }
};

TEST(ScreenCaptureX11Test, ARegionTakeFollowsItsMonitorAndEndsWhenItIsRemoved) {
    if (!hasTestServices()) NORVALE_MISSING_SERVICE() << "needs the test display";
    ExtraMonitor monitor(platform::Rect(1920, 600, 640, 360));
    platform::ContentFilter filter;
    filter.kind = platform::ContentFilter::Kind::display;
    filter.displayName = ExtraMonitor::kName;
    // The frame is in root coordinates, whereas the source rectangle in the settings is relative
    // to the monitor. The region's right and bottom edges, 400 + 240 and 200 + 160, lie exactly on
    // the monitor's 640×360 corner, so shrinking it either way cuts the region.
    filter.rootFrame = platform::Rect(1920, 600, 640, 360);
    const CaptureQueues queues = CaptureQueues::make();
    auto output = std::make_shared<Output>(queues);
    ScreenCapture capture(filter, 0, CaptureSource::Kind::region, queues,
                          ScreenStreamSettings::make({240, 160}, platform::Rect(400, 200, 240, 160), false, 30, false,
                                                     false, false));
    auto started = QCoro::waitFor(capture.start(output));
    ASSERT_TRUE(started) << started.error().description.toStdString();
    ASSERT_TRUE(output->waitForFrames(1));   // a still screen gives one frame

    // The monitor shrinks: the region is cut to what is left of it.
    monitor.place(platform::Rect(1920, 600, 480, 300));
    const auto sourceRect = [&] {
        std::optional<platform::Rect> r;
        // Read on the control queue, so that the read cannot run alongside a change of settings
        // made there.
        queues.control->sync([&] { r = capture.currentSettings().sourceRect; });
        return r;
    };
    // Polls for up to 5 seconds, 100 times 50 ms, and leaves as soon as the cut has arrived. The
    // new size leaves 480 − 400 = 80 by 300 − 200 = 100; the check after the loop reports whatever
    // value was reached.
    for (int i = 0; i < 100 && sourceRect() != platform::Rect(400, 200, 80, 100); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sourceRect(), platform::Rect(400, 200, 80, 100));

    monitor.remove();
    EXPECT_EQ(output->waitForStop(),
              std::vector<StopReason>{StopReason::sourceUnavailable("The display was disconnected.")});
    QCoro::waitFor(capture.stop());
}

TEST(ScreenCaptureX11Test, ADisplayTakeDeliversFramesAndSystemAudio) {
    if (!hasTestServices()) NORVALE_MISSING_SERVICE() << "needs the test display and sound server";
    QTemporaryDir dir;
    const QString tone = dir.filePath("tone.wav");
    // One second of a 1 kHz stereo tone at volume 0.5, so its samples peak near 0.5.
    ASSERT_EQ(QProcess::execute("sox", {"-n", "-r", "48000", "-c", "2", tone, "synth", "1", "sine", "1000", "vol", "0.5"}), 0);

    platform::ContentFilter filter;
    filter.kind = platform::ContentFilter::Kind::display;
    filter.displayName = "NV-RIGHT";
    filter.rootFrame = platform::Rect(1920, 0, 1920, 1080);
    filter.excludedProcessIDs = {getpid()};
    const CaptureQueues queues = CaptureQueues::make();
    auto output = std::make_shared<Output>(queues);
    ScreenCapture capture(filter, 0, CaptureSource::Kind::region, queues,
                          ScreenStreamSettings::make({320, 240}, platform::Rect(0, 0, 320, 240), false, 30, true, true,
                                                     true));
    auto started = QCoro::waitFor(capture.start(output));
    ASSERT_TRUE(started) << started.error().description.toStdString();
    // Returns when the player exits, so the tone is played while the capture is running.
    ASSERT_EQ(QProcess::execute("paplay", {tone}), 0);
    ASSERT_TRUE(output->waitForFrames(1));   // a still screen gives one frame
    QCoro::waitFor(capture.stop());

    EXPECT_EQ(output->lastFrame().pixelBuffer().format(), platform::PixelFormat::bgra);   // clicks shown
    double peak = 0;
    int64_t frames = 0;
    for (const auto& buffer : output->audio()) {
        EXPECT_EQ(buffer.audioFormat(), platform::AudioFormat::float32(48000, 2));
        // The first channel is enough, because the tone was made the same in both.
        for (int64_t f = 0; f < buffer.numSamples(); ++f)
            peak = std::max<double>(peak, std::fabs(buffer.audioBuffer().sample(f, 0)));
        frames += buffer.numSamples();
    }
    // Half of the one-second tone's 48,000 samples is the least accepted, which leaves room for
    // delays at the start and end.
    EXPECT_GT(frames, 48000 / 2);
    // Well above silence yet below the tone's 0.5, so the test notices sound that was delivered
    // without the tone in it.
    EXPECT_GT(peak, 0.3);
}

}  // namespace
