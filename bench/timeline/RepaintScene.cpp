// Repaints of the timeline over an hour-long, heavily edited take, next to a same-size widget
// that only fills its background.

#include "support/ChildProcess.h"
#include "timeline/TimelineBench.h"

#include <QApplication>
#include <QPainter>
#include <QWindow>

#include <cstdio>

namespace norvale::bench {
namespace {

namespace fs = std::filesystem;
using platform::MediaTime;
using platform::TimeRange;

// An hour is what makes the take heavy here: each mark below is spaced so that its last one still
// ends before 3600 s, so a smaller value needs smaller counts or spacings too.
constexpr double kSeconds = 3600;
constexpr int kCuts = 1000;
constexpr int kSpeeds = 200;
constexpr int kVolumes = 300;
constexpr int kRounds = 120;
constexpr double kFrameMs = 1000.0 / 60;

// Counts in 600ths of a second, so the tenths used below fall on whole units: 3.6 s is 2160 units
// and 0.5 s is 300.
MediaTime sec(double s) { return MediaTime::fromSeconds(s, 600); }

// Cuts of 1 s every 3.6 s, speed ranges of 3 s every 18 s, volume ranges of 2 s every 12 s.
EditDecisionList busyList() {
    EditDecisionList list(sec(kSeconds));
    std::vector<TimeRange> cuts;
    // Cut i covers 3.6·i + 0.5 to 3.6·i + 1.5 s. The last, i = 999, ends at 3597.9 s, and 2.6 s
    // stay between neighbours, so no two cuts touch.
    for (int i = 0; i < kCuts; ++i) cuts.push_back(TimeRange{sec(i * 3.6 + 0.5), sec(1)});
    list.cuts = EditDecisionList::mergedRanges(cuts, list.trimRange());
    // The factors cycle through 1.5, 2, 2.5 and 3. The spacing of 18 s is five cut spacings, so
    // each range starts 0.1 s after one cut ends and runs 0.5 s into the next, which keeps the two
    // kinds of edit overlapping.
    for (int i = 0; i < kSpeeds; ++i) list.setSpeed(1.5 + (i % 4) * 0.5, TimeRange{sec(i * 18 + 1.6), sec(3)});
    // The volumes cycle from 0.25 to 1.5 in six steps. The last range ends at 3594.7 s.
    for (int i = 0; i < kVolumes; ++i) list.setVolume(0.25f + float(i % 6) * 0.25f, TimeRange{sec(i * 12 + 4.7), sec(2)});
    return list;
}

// The baseline of every ratio: a paint that costs only the window system and one fill, at the
// timeline's size.
class BackgroundWidget final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().window());
    }
};

// Judges the frame budget by our 95th percentile but forms the ratio from the medians: 6 ms
// against 0.5 ms prints 12.0. A peer median of zero prints a ratio of 0.0 instead of dividing by
// it.
void report(const char* what, const std::vector<double>& ours, const std::vector<double>& peer) {
    const Spread o = spread(ours), p = spread(peer);
    std::printf("%-34s median %6.2f ms  p95 %6.2f ms (%s the %.1f ms frame) | background only: median %6.2f ms  p95 %6.2f ms"
                " | ratio %5.1f\n",
                what, o.median, o.p95, o.p95 <= kFrameMs ? "within" : "OVER", kFrameMs, p.median, p.p95,
                p.median > 0 ? o.median / p.median : 0.0);
}

// Times only what f does before it returns, so work that f merely queues has to be run inside f as
// well.
std::vector<double> timed(const std::function<void()>& f) {
    std::vector<double> ms;
    for (int i = 0; i < kRounds; ++i) {
        const double start = nowMs();
        f();
        ms.push_back(nowMs() - start);
    }
    return ms;
}

void runRepaint(const fs::path& cache) {
    TakeFiles take;
    take.screen = cache / "norvale-bench-timeline-hour-screen.mov";
    take.audio = cache / "norvale-bench-timeline-hour-audio.mov";
    take.seconds = kSeconds;
    take.size = {320, 180};
    const std::string length = std::to_string(int(kSeconds));
    std::printf("making the hour-long movies (once)...\n");
    // Flushed so that the message is seen before ffmpeg keeps the program busy.
    std::fflush(stdout);
    // One frame a second keeps an hour of video at 3600 frames, with a keyframe at least every 10.
    // If the first movie fails, the second is not tried.
    if (!makeMovie(take.screen, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=1", "-t", length, "-c:v", "libx264",
                                 "-preset", "ultrafast", "-g", "10", "-pix_fmt", "yuv420p"}) ||
        !makeMovie(take.audio, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", length, "-ac", "1",
                                "-c:a", "aac", "-b:a", "32k"})) {
        std::printf("ffmpeg could not make the movies\n");
        return;
    }
    EditorBench bench(take, busyList(), 1280, 200);
    if (!bench.ready()) return;
    EditorModel& model = bench.model();
    TimelineWidget& timeline = bench.timeline();
    // The thumbnails of the whole strip.
    const double waitEnd = nowMs() + 60'000;
    // An empty key list counts as not done yet, because all_of over nothing would be true. After
    // the 60 s the scene goes on with the thumbnails it has, and the line printed next tells how
    // many.
    pumpUntil([&] {
        const auto& keys = model.requestedThumbnailKeys();
        const bool all = !keys.empty() && std::all_of(keys.begin(), keys.end(), [&](int k) { return model.thumbnails().count(k); });
        return all || nowMs() > waitEnd;
    });
    std::printf("%zu cuts, %zu speeds, %zu volumes; %zu thumbnails; waveform %s; timeline %d×%d\n",
                model.edits().cuts.size(), model.edits().speeds.size(), model.edits().volumes.size(),
                model.thumbnails().size(), model.waveform().isReady() ? "ready" : "missing", timeline.width(),
                timeline.height());

    BackgroundWidget background;
    background.resize(timeline.size());
    background.move(40, 600);
    background.show();
    // Waits for the window to be exposed, since painting before that would not measure real
    // drawing.
    pumpUntil([&] { return background.windowHandle() && background.windowHandle()->isExposed(); });
    pumpFor(300);
    // repaint() paints before it returns, whereas update() would only queue the paint and leave
    // the timer nearly nothing to measure.
    const auto peerFull = [&] { background.repaint(); };

    report("full repaint, zoom 1", timed([&] { timeline.repaint(); }), timed(peerFull));

    // 3600 / 60 gives a zoom of 60, which leaves one minute of the hour in view, around its
    // middle.
    model.zoomTimeline(kSeconds / 60, kSeconds / 2);
    pumpFor(300);
    report("full repaint, one-minute window", timed([&] { timeline.repaint(); }), timed(peerFull));

    // Ten points turned into seconds at the current zoom: at 20 points a second, say, the step is
    // 0.5 s. It must be taken after zooming.
    const double step = 10 / timeline.timelineGeometry().pointsPerSecond();
    int round = 0;
    report("pan step (10 points)", timed([&] {
               // Goes forward for 20 rounds and back for the next 20, so the 120 rounds make three
               // trips and the view stays near its start.
               model.scrollTimeline((round++ / 20) % 2 ? -step : step);
               timeline.repaint();
           }),
           timed(peerFull));

    // The playhead moving a frame at a time inside the window, as while playing: only the
    // columns it leaves and enters are repainted.
    model.seek(sec(timeline.timelineGeometry().visibleStart + 5));
    // Lets the paints caused by the seek finish, so that they don't fall into the first round.
    pumpFor(300);
    report("playhead step (1/60 s)", timed([&] {
               // The 120 steps add up to 2 s, so a playhead that starts 5 s into the window stays
               // inside it and the view has no need to scroll.
               model.seek(model.playhead() + MediaTime(1, 60));
               // Runs the paint that the seek asked for; a call to repaint() would draw the whole
               // widget instead. Leaving out user input keeps stray mouse moves out of the figure.
               QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
           }),
           timed([&] {
               background.update();
               QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
           }));
}

const SceneRegistration kRepaint({"repaint", runRepaint});

}  // namespace
}  // namespace norvale::bench
