/*
 * Maps host time to recording time with the pauses cut out, first on RecordingClock alone, then
 * through SharedRecordingClock, which stamps pauses from a host clock. Recording time keeps the
 * host's origin: with the anchor at 100 s and 5 s paused, host 117.5 s becomes 112.5 s, while
 * elapsedSeconds gives 12.5. The same offsets decide which audio frames of a buffer survive and
 * how they are stamped. All of this relies on pauses being in order, so calls that would break the
 * order are refused.
 */
#include "recording/RecordingClock.h"
#include "recording/SharedRecordingClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace norvale;
using platform::MediaTime;

namespace {

// Timescale 1000, so ms(105'000) is exactly 105 s and times can be compared without rounding.
MediaTime ms(int64_t v) { return MediaTime(v, 1000); }

// Anchor 100 s; a closed pause 110–115 s and an open one from 120 s.
RecordingClock twoPauses() {
    // The calls must run in time order, since an earlier begin or a second end would be refused.
    // EXPECT is used because ASSERT returns void and cannot stand in a function that returns a
    // clock.
    RecordingClock clock(ms(100'000));
    EXPECT_TRUE(clock.beginPause(ms(110'000)));
    EXPECT_TRUE(clock.endPause(ms(115'000)));
    EXPECT_TRUE(clock.beginPause(ms(120'000)));
    return clock;
}

}  // namespace

TEST(RecordingClockTest, MapsHostTimeAroundPauses) {
    const RecordingClock clock = twoPauses();
    struct Case { const char* name; MediaTime host; MediaTime recording; double elapsed; };
    // Elapsed is recording time less the anchor, but not below 0. Host 500 s lies in the open
    // pause, so it freezes at that pause's start less the closed one: 120 − 5 = 115 s, or 15 s
    // elapsed. Before the anchor the host time passes through unchanged while elapsed stays 0.
    const Case cases[] = {
        {"before any pause", ms(105'000), ms(105'000), 5},
        {"at a pause's start: inside it", ms(110'000), ms(110'000), 10},
        {"inside the closed pause: frozen", ms(113'000), ms(110'000), 10},
        {"at the pause's end: the pause's start", ms(115'000), ms(110'000), 10},
        {"after the closed pause", ms(117'500), ms(112'500), 12.5},
        {"inside the open pause", ms(500'000), ms(115'000), 15},
        {"before the anchor", ms(90'000), ms(90'000), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clock.recordingTime(c.host), c.recording);
        EXPECT_DOUBLE_EQ(clock.elapsedSeconds(c.host), c.elapsed);
    }
    EXPECT_EQ(clock.elapsedSeconds(MediaTime::invalid()), 0);
    EXPECT_EQ(clock.elapsedSeconds(MediaTime::positiveInfinity()), 15);   // inside the open pause

    // A paused offset carries the pause's index and the total of the pauses before it, not
    // counting itself: 113 s is in pause 0 with nothing before, 125 s in pause 1 with 5 s before.
    // At 116 s the clock runs again, 5 s behind the host.
    EXPECT_EQ(clock.pauseOffset(ms(113'000)), RecordingClock::PauseOffset::paused(0, MediaTime::zero()));
    EXPECT_EQ(clock.pauseOffset(ms(125'000)), RecordingClock::PauseOffset::paused(1, ms(5'000)));
    EXPECT_EQ(clock.pauseOffset(ms(116'000)), RecordingClock::PauseOffset::running(ms(5'000)));

    // Only a closed pause has a cut position; an open one gives nullopt, as does an index below 0
    // or past the last pause.
    EXPECT_EQ(clock.recordingTimeOfPause(0), ms(110'000));
    EXPECT_EQ(clock.recordingTimeOfPause(1), std::nullopt) << "the open pause";
    EXPECT_EQ(clock.recordingTimeOfPause(-1), std::nullopt);
    EXPECT_EQ(clock.recordingTimeOfPause(2), std::nullopt);

    // A pause of zero length contains no time and cuts at its start minus the pauses before it.
    RecordingClock zero(ms(0));
    ASSERT_TRUE(zero.beginPause(ms(1'000)));
    ASSERT_TRUE(zero.endPause(ms(2'000)));
    ASSERT_TRUE(zero.beginPause(ms(3'000)));
    ASSERT_TRUE(zero.endPause(ms(3'000)));
    // Host 3 s less the first pause's 1 s gives 2 s, both for the time itself and for the cut of
    // the empty pause.
    EXPECT_EQ(zero.recordingTime(ms(3'000)), ms(2'000));
    EXPECT_EQ(zero.recordingTimeOfPause(1), ms(2'000));
}

TEST(RecordingClockTest, RefusesPausesOutOfOrder) {
    struct Step { bool begin; int64_t atMs; bool accepted; };
    struct Case { const char* name; std::vector<Step> steps; size_t pauses; };
    // Both bounds are inclusive: a begin at the anchor (0) or at the previous end (2'000) is
    // accepted, while −1 and 1'500 are refused. A refused call adds no pause, so two begins in a
    // row leave one.
    const Case cases[] = {
        {"two begins in a row", {{true, 1'000, true}, {true, 2'000, false}}, 1},
        {"end without a pause", {{false, 1'000, false}}, 0},
        {"end of a closed pause", {{true, 1'000, true}, {false, 2'000, true}, {false, 3'000, false}}, 1},
        {"begin before the anchor", {{true, -1, false}}, 0},
        {"begin exactly at the anchor", {{true, 0, true}}, 1},
        {"begin before the previous end", {{true, 1'000, true}, {false, 2'000, true}, {true, 1'500, false}}, 1},
        {"begin exactly at the previous end", {{true, 1'000, true}, {false, 2'000, true}, {true, 2'000, true}}, 2},
        {"end before the start", {{true, 1'000, true}, {false, 999, false}}, 1},
        {"zero-length pause", {{true, 1'000, true}, {false, 1'000, true}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingClock clock(ms(0));
        for (const Step& s : c.steps) {
            EXPECT_EQ(s.begin ? clock.beginPause(ms(s.atMs)) : clock.endPause(ms(s.atMs)), s.accepted);
        }
        EXPECT_EQ(clock.pauses.size(), c.pauses);
    }
    RecordingClock clock(ms(0));
    // Times that are not numeric cannot be ordered and are refused. The begin at 5 ms still
    // succeeds afterwards, so the refusals left no pause open.
    EXPECT_FALSE(clock.beginPause(MediaTime::invalid()));
    EXPECT_FALSE(clock.beginPause(MediaTime::positiveInfinity()));
    ASSERT_TRUE(clock.beginPause(ms(5)));
    EXPECT_FALSE(clock.endPause(MediaTime::indefinite()));
}

TEST(RecordingClockTest, SplitsBuffersIntoRunsOutsidePauses) {
    // Rate 1000 Hz: one frame per millisecond. Anchor 0; closed pause 10–15 s.
    RecordingClock closed(ms(0));
    ASSERT_TRUE(closed.beginPause(ms(10'000)));
    ASSERT_TRUE(closed.endPause(ms(15'000)));
    // A copy, so the pause opened next exists in `open` only and `closed` keeps its single closed
    // pause.
    RecordingClock open = closed;
    ASSERT_TRUE(open.beginPause(ms(20'000)));

    using Run = RecordingClock::Run;
    struct Case {
        const char* name;
        const RecordingClock* clock;
        MediaTime from;
        int64_t frames;
        double rate;
        std::vector<Run> runs;
    };
    // A run is the half-open frame range that is kept, with the recording time of its first frame.
    // From 9'950 ms, 50 frames fit before the pause at 10'000 and the other 50 fall inside it.
    // From 19'990 ms, 10 frames fit, stamped 19'990 − 5'000 = 14'990. Where the rate cannot place
    // frames in time (0, or beyond 32 bits), a buffer that starts outside the pauses stays one
    // run.
    const Case cases[] = {
        {"before every pause", &closed, ms(1'000), 100, 1000, {{0, 100, ms(1'000)}}},
        {"wholly inside the closed pause", &closed, ms(11'000), 100, 1000, {}},
        {"runs into the closed pause", &closed, ms(9'950), 100, 1000, {{0, 50, ms(9'950)}}},
        {"after the closed pause: offset applied", &closed, ms(16'000), 10, 1000, {{0, 10, ms(11'000)}}},
        {"straddles the open pause", &open, ms(19'990), 100, 1000, {{0, 10, ms(14'990)}}},
        {"no frames", &closed, ms(1'000), 0, 1000, {}},
        {"rate 0 outside pauses: one run", &closed, ms(16'000), 10, 0, {{0, 10, ms(11'000)}}},
        {"rate 0 inside a pause: nothing", &closed, ms(12'000), 10, 0, {}},
        {"rate beyond 32 bits: fallback", &closed, ms(1'000), 10, 1e10, {{0, 10, ms(1'000)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.clock->runs(c.from, c.frames, c.rate), c.runs);
    }

    // A short pause inside one buffer: two runs, the second stamped with the pause's offset.
    RecordingClock shortPause(ms(0));
    ASSERT_TRUE(shortPause.beginPause(ms(1'020)));
    ASSERT_TRUE(shortPause.endPause(ms(1'050)));
    // Frames 20 to 49 fall in the pause. Frame 50 is at host 1'050 ms, less the 30 ms pause 1'020,
    // which is just where the first run's 20 frames end.
    EXPECT_EQ(shortPause.runs(ms(1'000), 100, 1000),
              (std::vector<Run>{{0, 20, ms(1'000)}, {50, 100, ms(1'020)}}));

    // Floored indices: the frame holding the pause's start is dropped, the one holding its end
    // is kept. At 48 kHz a pause from 0.5 ms into the buffer to 1.0104 ms.
    RecordingClock fractional(MediaTime(0, 1'000'000));
    ASSERT_TRUE(fractional.beginPause(MediaTime(500, 1'000'000)));
    ASSERT_TRUE(fractional.endPause(MediaTime(1'010, 1'000'000)));
    const auto runs = fractional.runs(MediaTime(0, 1'000'000), 96, 48'000);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].frameEnd, 24);     // 0.5 ms = 24 frames exactly
    EXPECT_EQ(runs[1].frameBegin, 48);   // 1.010 ms = 48.48 frames, floored
    // The stamp belongs to the floored frame, not to the pause's end: frame 48 is at 1.000 ms,
    // less the 0.510 ms pause 0.490 ms.
    EXPECT_EQ(runs[1].time, MediaTime(48, 48'000) - MediaTime(510, 1'000'000));
}

TEST(SharedRecordingClockTest, FirstAnchorWinsAndPausesFollowTheTimeSource) {
    platform::ManualClock host(0);
    SharedRecordingClock shared(host);
    EXPECT_EQ(shared.current(), std::nullopt);
    EXPECT_EQ(shared.pause(), std::nullopt) << "no clock before the start";
    EXPECT_EQ(shared.resume(), std::nullopt);

    shared.start(MediaTime::fromNanoseconds(1'000));
    // The second start must leave the anchor at 1'000 ns; moving it would shift times already
    // handed out.
    shared.start(MediaTime::fromNanoseconds(5'000));
    ASSERT_TRUE(shared.current());
    EXPECT_EQ(shared.current()->anchor, MediaTime::fromNanoseconds(1'000));

    host.setNs(10'000);
    const auto paused = shared.pause();
    ASSERT_TRUE(paused);
    // pause() takes no argument: its start comes from the host clock, here 10'000 ns, and the
    // changed clock is returned as a snapshot.
    EXPECT_EQ(paused->pauses.back().start, MediaTime::fromNanoseconds(10'000));
    EXPECT_EQ(shared.pause(), std::nullopt) << "already paused";
    host.setNs(15'000);
    const auto resumed = shared.resume();
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->pauses.back().end, MediaTime::fromNanoseconds(15'000));
    EXPECT_EQ(shared.current(), resumed);
    EXPECT_NE(paused, resumed) << "an earlier snapshot does not change";
}

TEST(SharedRecordingClockTest, ConcurrentReadersSeeWholePauses) {
    platform::ManualClock host(0);
    SharedRecordingClock shared(host);
    // Started before the reader thread exists, because the reader dereferences current() without
    // checking it for nullopt.
    shared.start(MediaTime::zero());
    std::atomic<bool> done{false};
    std::atomic<int> broken{0};
    std::thread reader([&] {
        while (!done) {
            const auto c = shared.current();
            // Only the last pause may be open, so it is left out; an earlier one without an end
            // would be a half-written state. Writing i + 1 < size also avoids the wrap of size − 1
            // when there are no pauses yet.
            for (size_t i = 0; i + 1 < c->pauses.size(); ++i) {
                if (!c->pauses[i].end) ++broken;
            }
        }
    });
    for (int i = 0; i < 500; ++i) {
        host.advanceNs(10);
        ASSERT_TRUE(shared.pause());
        host.advanceNs(10);
        ASSERT_TRUE(shared.resume());
    }
    // Set before join, or the reader would loop for ever. After the join its count is final.
    done = true;
    reader.join();
    EXPECT_EQ(broken.load(), 0);
    EXPECT_EQ(shared.current()->pauses.size(), 500u);
}
