// Times the work a take does for every sample and every composed frame: mapping an audio
// buffer into runs and a frame through the recording clock with many pauses, the bubble
// track's state with a long recorded track, and logging one change (lock, map, enqueue). Each
// figure is printed beside the budget it must fit: a 10 ms audio buffer, a 60 Hz frame.
// Build it in Release; the figures of a sanitizer or debug build say nothing.

#include "recording/EventLogger.h"
#include "recording/RecordingClock.h"
#include "session/BubbleTrack.h"
#include "session/SpaceEvent.h"

#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

using namespace norvale;
using platform::MediaTime;

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double nanosecondsPerCall(int calls, F&& f) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) f(i);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
}

MediaTime host(double s) { return MediaTime::fromNanoseconds(platform::secondsToNs(s)); }

}  // namespace

int main() {
    // One hour with 50 pauses of 5 s, one every 70 s.
    RecordingClock clock(host(0));
    for (int i = 0; i < 50; ++i) {
        clock.beginPause(host(60.0 + i * 70));
        clock.endPause(host(65.0 + i * 70));
    }
    constexpr int kCalls = 200000;
    volatile int64_t sink = 0;
    const double runsNs = nanosecondsPerCall(kCalls, [&](int i) {
        sink = sink + static_cast<int64_t>(clock.runs(host(3600.0 * i / kCalls), 480, 48'000).size());
    });
    const double offsetNs = nanosecondsPerCall(kCalls, [&](int i) {
        sink = sink + clock.pauseOffset(host(3600.0 * i / kCalls)).index;
    });

    // One hour of a bubble moved in bursts: 36,000 keyframes, a visibility change every 100.
    std::vector<BubbleTrackRecord> records{BubbleTrackRecord::style(BubbleStyle{})};
    for (int i = 0; i < 36'000; ++i) {
        records.push_back(BubbleTrackRecord::keyframe(
            BubbleKeyframe{i * 0.1, {0.1 + (i % 80) * 0.01, 0.5}, 0.24, (i / 100) % 2 == 0, BubbleFraming{}}));
    }
    const BubbleTrack track = BubbleTrack::fromRecords(records);
    const double stateNs = nanosecondsPerCall(kCalls, [&](int i) { sink = sink + static_cast<int64_t>(track.state(3600.0 * i / kCalls).size * 100); });

    QTemporaryDir dir;
    platform::ManualClock hostClock(0);
    SharedRecordingClock shared(hostClock);
    EventLogger<bool, SpaceEvent> logger(dir.path().toStdString() + "/spaces.jsonl", shared,
                                         [](const bool& on, double t) { return SpaceEvent{t, on}; });
    if (!logger.open()) return 1;
    shared.start(host(0));
    logger.start(host(0));
    constexpr int kLogs = 20000;
    const double logNs = nanosecondsPerCall(kLogs, [&](int i) { logger.log(i % 2 == 0, host(i * 0.01)); });
    logger.takeWriter()->closeSynchronously();

    const double audioBudgetNs = 10e6;
    const double frameBudgetNs = 1e9 / 60;
    std::printf("clock runs of one 480-frame buffer, 50 pauses: %8.0f ns (%.4f %% of 10 ms)\n", runsNs, 100 * runsNs / audioBudgetNs);
    std::printf("clock pause offset of one frame, 50 pauses:    %8.0f ns (%.4f %% of a 60 Hz frame)\n", offsetNs,
                100 * offsetNs / frameBudgetNs);
    std::printf("bubble state, 36,000 keyframes, 360 fades:     %8.0f ns (%.4f %% of a 60 Hz frame)\n", stateNs,
                100 * stateNs / frameBudgetNs);
    std::printf("event log of one change (lock, map, enqueue):  %8.0f ns (%.4f %% of 10 ms)\n", logNs, 100 * logNs / audioBudgetNs);
    return sink == 42 ? 2 : 0;
}
