/*
 * Replays scripted takes through a bubble track logger and reads back the file it wrote. The steps
 * drive a manual host clock, a shared recording clock and the logger together, and the written
 * records come back as one style plus a list of keyframes. Keyframe times are recording times:
 * host time less the start and less the pauses. The file is read only after its writer has closed,
 * and before the temporary folder goes away.
 */
#include "recording/BubbleTrackLogger.h"

#include "session/JSONLinesReader.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace norvale;
using platform::MediaTime;

namespace {

MediaTime host(double s) { return MediaTime::fromNanoseconds(platform::secondsToNs(s)); }

enum class Op { start, move, pause, resume, stop };
struct Step { Op op; double at; double x = 0; };

// The keyframe times and centre x of what the logger wrote, after its style line.
struct Written { std::vector<std::pair<double, double>> keyframes; BubbleStyle style; size_t styleLines = 0; };

Written runTake(const std::vector<Step>& steps) {
    QTemporaryDir dir;
    const auto path = std::filesystem::path(dir.path().toStdString()) / "bubble.jsonl";
    platform::ManualClock hostClock(0);
    SharedRecordingClock clock(hostClock);
    BubbleTrackLogger logger(path, BubbleStyle{}, clock);
    EXPECT_TRUE(logger.open());
    for (const Step& s : steps) {
        // Pausing and resuming take no time argument, so the clock has to stand at the step's time
        // before they run.
        hostClock.setNs(platform::secondsToNs(s.at));
        switch (s.op) {
        case Op::start:
            clock.start(host(s.at));
            logger.start(host(s.at));
            logger.start(host(s.at + 1));   // a second start writes nothing
            break;
        case Op::move: logger.record(BubbleSnapshot{{s.x, 0.5}, 0.3, true, {}}, host(s.at)); break;
        case Op::pause: EXPECT_TRUE(clock.pause()); break;
        // Moves made during the pause are held back, and this call with the resumed clock state is
        // what writes them.
        case Op::resume: logger.flushHeldChanges(clock.resume()); break;
        // Taking the writer leaves the logger without one, so later moves have nowhere to go and
        // the takeWriter below the loop returns null.
        case Op::stop: logger.takeWriter()->closeSynchronously(); break;
        }
    }
    if (auto writer = logger.takeWriter()) writer->closeSynchronously();
    Written out;
    auto records = readJSONLines<BubbleTrackRecord>(path);
    EXPECT_TRUE(records);
    for (const auto& r : records.valueOr({})) {
        if (const auto* k = r.keyframeIf()) out.keyframes.emplace_back(k->t, k->center.x);
        if (const auto* st = r.styleIf()) {
            out.style = *st;
            // The style starts out as the same default the logger is given, so only this count
            // shows that a style line was really read.
            ++out.styleLines;
        }
    }
    return out;
}

}  // namespace

TEST(BubbleTrackLoggerTest, WritesOneStyleLineThenKeyframesByThePauseRules) {
    using Keys = std::vector<std::pair<double, double>>;
    struct Case { const char* name; std::vector<Step> steps; Keys keyframes; double styleX; };
    // In the pause case the cut lies at 120 - 100 = 20, where only the last of the three moves is
    // written. The move at 131 comes out at 131 - 100 - 10 = 21. A move stamped 99.5, half a
    // second before the start, is written at 0 rather than at -0.5.
    const Case cases[] = {
        {"no change: the style line alone", {{Op::start, 100}}, {}, 0.09},
        {"move before the start: in the style", {{Op::move, 99, 0.7}, {Op::start, 100}}, {}, 0.7},
        {"two moves at the same instant", {{Op::start, 100}, {Op::move, 103, 0.2}, {Op::move, 103, 0.3}},
         {{3, 0.2}, {3, 0.3}}, 0.09},
        {"three moves in a pause: the last, at the cut",
         {{Op::start, 100}, {Op::pause, 120}, {Op::move, 121, 0.2}, {Op::move, 122, 0.3}, {Op::move, 123, 0.4},
          {Op::resume, 130}, {Op::move, 131, 0.5}},
         {{20, 0.4}, {21, 0.5}}, 0.09},
        {"late report before the anchor", {{Op::start, 100}, {Op::move, 99.5, 0.2}}, {{0, 0.2}}, 0.09},
        {"after the stop nothing", {{Op::start, 100}, {Op::stop, 101}, {Op::move, 102, 0.2}}, {}, 0.09},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Written w = runTake(c.steps);
        EXPECT_EQ(w.styleLines, 1u);
        EXPECT_EQ(w.style.center.x, c.styleX);
        EXPECT_EQ(w.keyframes, c.keyframes);
    }
}
