// Scrubbing along the ruler with the X server's own input (XTest) over a 60 s 1080p60 take:
// from each motion to the frame of its time shown, next to ffmpeg seeking exactly and decoding
// one frame at the same targets.

#include "platform/desktop/PlayerView.h"
#include "platform/media/PlaybackEngine.h"
#include "support/ChildProcess.h"
#include "support/PeerEncoding.h"
#include "timeline/TimelineBench.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace norvale::bench {
namespace {

namespace fs = std::filesystem;
using platform::MediaTime;

// These sizes go into the file's encoding, but the source filter in runScrub spells out its own
// size and rate, so both places must change together.
constexpr int kWidth = 1920, kHeight = 1080, kFps = 60, kSeconds = 60;
constexpr double kMotionMs = 16;
constexpr double kPointsPerMotion = 2;
constexpr int kPeerTargets = 40;

struct XcbDeleter {
    // xcb_connect returns an object even when connecting fails, and that object has to be
    // disconnected too, so the deleter needs no case for failure.
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// Has the X server itself produce the pointer input over a connection of its own, so the events
// reach the window by the same path as a real mouse and that path is part of the latency.
class FakeInput {
public:
    FakeInput() : m_connection(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(m_connection.get())) return;
        // Motion is placed relative to a root window, here that of the first screen.
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection.get())).data->root;
        m_ok = true;
    }
    bool ok() const { return m_ok; }
    void move(const QPoint& at) { send(XCB_MOTION_NOTIFY, 0, at); }
    // Button 1 is the left one. The position is left empty because a button event happens wherever
    // the last motion put the pointer.
    void press() { send(XCB_BUTTON_PRESS, 1, {}); }
    void release() { send(XCB_BUTTON_RELEASE, 1, {}); }

private:
    void send(uint8_t type, uint8_t detail, const QPoint& at) {
        xcb_test_fake_input(m_connection.get(), type, detail, XCB_CURRENT_TIME, m_root, int16_t(at.x()), int16_t(at.y()), 0);
        // xcb gathers requests in a buffer, so without the flush a motion could leave well after
        // the time noted for it.
        xcb_flush(m_connection.get());
    }
    std::unique_ptr<xcb_connection_t, XcbDeleter> m_connection;
    xcb_window_t m_root = 0;
    bool m_ok = false;
};

void runScrub(const fs::path& cache) {
    TakeFiles take;
    take.screen = cache / "norvale-bench-timeline-1080p60.mov";
    take.seconds = kSeconds;
    take.size = {kWidth, kHeight};
    std::printf("making the 1080p60 movie (once)...\n");
    std::fflush(stdout);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=60", "-t", std::to_string(kSeconds)};
    for (const std::string& option : screenEncoderOptions(kWidth, kHeight, kFps)) args.push_back(option);
    if (!makeMovie(take.screen, args)) {
        std::printf("ffmpeg could not make the movie\n");
        return;
    }
    FakeInput input;
    if (!input.ok()) {
        std::printf("no X connection for XTest\n");
        return;
    }
    EditorBench bench(take, std::nullopt, 1280, 720);
    if (!bench.ready()) return;
    EditorModel& model = bench.model();
    // Playback must exist before its engine is used below. Any outcome other than preparing ends
    // the wait, which is why the kind is checked again afterwards.
    pumpUntil([&] { return model.playback() && model.previewState().kind != PreviewState::Kind::preparing; });
    if (model.previewState().kind != PreviewState::Kind::ready) {
        std::printf("the preview did not get ready\n");
        return;
    }
    pumpFor(1000);

    // Every frame handed to the view, with the player's time then.
    struct Shown {
        double ms;
        double seconds;
    };
    std::vector<Shown> shown;
    platform::PlaybackEngine& engine = model.playback()->engine();
    platform::PlayerView* view = bench.preview().playerView();
    // This sink replaces the one in place, so it has to pass the frame to the view itself. The
    // time is noted after setFrame returns and so includes that call.
    engine.setFrameSink([&](const platform::PixelBuffer& frame) {
        view->setFrame(frame);
        shown.push_back({nowMs(), engine.currentTime().seconds()});
    });

    TimelineWidget& timeline = bench.timeline();
    const TimelineGeometry geometry = timeline.timelineGeometry();
    const double y = timeline.timelineLayout().ruler().center().y();
    struct Motion {
        double ms;
        double seconds;   // the time under the pointer
    };
    std::vector<Motion> motions;
    double x = geometry.inset + 1;
    input.move(timeline.mapToGlobal(QPoint(int(x), int(y))));
    pumpFor(100);
    // The press comes after the pointer has reached the ruler and the queue has been pumped, so
    // the drag begins there.
    input.press();
    pumpFor(kMotionMs);
    const double scrubStart = nowMs();
    // Stops just short of the right inset. For a geometry 1280 points wide with an inset of 16, x
    // runs 19, 21 and so on to 1261: 622 motions, about 10 s.
    while (x + kPointsPerMotion < geometry.width - geometry.inset - 1) {
        x += kPointsPerMotion;
        const double sent = nowMs();
        input.move(timeline.mapToGlobal(QPoint(int(x), int(y))));
        // Uses the truncated x, the same whole point that was sent, so that the time expected
        // matches the one the timeline works out.
        motions.push_back({sent, geometry.time(int(x)).seconds()});
        // Waits for what is left of the 16 ms since sending. If the motion took longer, the wait
        // ends at once and the next one simply goes out late.
        pumpFor(sent + kMotionMs - nowMs());
    }
    const double scrubMs = nowMs() - scrubStart;
    input.release();
    // Frames for the last motions may still arrive after the release, and they count for the
    // latencies.
    pumpFor(500);
    // The recording sink refers to locals that are destroyed before bench, so it must be replaced
    // while they are still alive.
    engine.setFrameSink([view](const platform::PixelBuffer& frame) { view->setFrame(frame); });

    // Each frame shown answers the latest motion before it that asked for its time.
    std::vector<double> latencies;
    // Walks back from the newest motion, skipping those sent after the frame was shown, and takes
    // the first within half a frame (8.3 ms) of its time. With motions at 100 ms for 2.00 s and at
    // 116 ms for 2.05 s, a frame of 2.00 s shown at 120 ms gets 20 ms. A frame that matches no
    // motion adds no latency.
    for (const Shown& s : shown) {
        for (auto m = motions.rbegin(); m != motions.rend(); ++m) {
            if (m->ms > s.ms) continue;
            if (std::fabs(m->seconds - s.seconds) <= 0.5 / kFps) {
                latencies.push_back(s.ms - m->ms);
                break;
            }
        }
    }
    // Only frames between the first motion and the release enter the rate; the 500 ms of waiting
    // afterwards would lower it.
    int framesDuringScrub = 0;
    for (const Shown& s : shown) framesDuringScrub += s.ms >= scrubStart && s.ms <= scrubStart + scrubMs;
    const Spread ours = spread(latencies);

    // ffmpeg at targets spread over the same motions.
    std::vector<double> peer;
    for (int i = 0; i < kPeerTargets && !motions.empty(); ++i) {
        // Spreads the targets evenly by index: with 600 motions they are numbers 0, 15, 30 and so
        // on to 585.
        const double t = motions[size_t(i) * motions.size() / kPeerTargets].seconds;
        const double start = nowMs();
        // With -ss before -i, ffmpeg jumps to a keyframe and decodes on to the exact time. The
        // null output leaves encoding and writing out of the figure.
        run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-ss", std::to_string(t), "-i", take.screen.string(),
             "-frames:v", "1", "-f", "null", "-"});
        peer.push_back(nowMs() - start);
    }
    const Spread p = spread(peer);
    std::printf("%zu motions %.0f ms apart over %.1f s; %zu frames shown (%.1f a second), %zu answered a motion\n",
                motions.size(), kMotionMs, scrubMs / 1000, shown.size(), framesDuringScrub / (scrubMs / 1000),
                latencies.size());
    std::printf("motion to frame shown, ours:      median %7.1f ms  p95 %7.1f ms\n", ours.median, ours.p95);
    std::printf("exact seek + one frame, ffmpeg:   median %7.1f ms  p95 %7.1f ms (%d targets, process start included)\n",
                p.median, p.p95, kPeerTargets);
    std::printf("ratio ours / ffmpeg: median %.2f, p95 %.2f\n", p.median > 0 ? ours.median / p.median : 0.0,
                p.p95 > 0 ? ours.p95 / p.p95 : 0.0);
}

const SceneRegistration kScrub({"scrub", runScrub});

}  // namespace
}  // namespace norvale::bench
