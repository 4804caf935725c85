/*
 * Checks that an event logger stamps on/off changes with recording time and holds back those that
 * fall into a pause. A scripted take moves a manual host clock and drives the recording clock and
 * the logger from it, and the file is read back once the writer has closed. A change in a pause is
 * written at the cut, the recording time at which the pause began. It waits until the pause has
 * ended and either a flush or a later change releases it.
 */
#include "recording/EventLogger.h"

#include "session/JSONLinesReader.h"
#include "session/SpaceEvent.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace norvale;
using platform::MediaTime;

namespace {

enum class Op { start, change, pause, resume, resumeWithoutFlush, stop };
struct Step {
    Op op;
    double atSeconds = 0;   // host time
    bool value = false;
};

MediaTime host(double s) { return MediaTime::fromNanoseconds(platform::secondsToNs(s)); }

// One take on a manual host clock, driven the way the session drives its Space log.
class SpaceLogTake {
public:
    explicit SpaceLogTake(const std::filesystem::path& path)
        : m_host(0), m_clock(m_host), m_logger(path, m_clock, [](const bool& on, double t) { return SpaceEvent{t, on}; }) {}

    // The ASSERT macros need a void function and return only from this one, so after a failure
    // here the calling test still goes on to read the file.
    void run(const std::vector<Step>& steps) {
        ASSERT_TRUE(m_logger.open());
        for (const Step& s : steps) {
            // Some scripts step back in time, for instance to 99.8 after a start at 100, to act
            // out a change that is reported late.
            m_host.setNs(platform::secondsToNs(s.atSeconds));
            switch (s.op) {
            case Op::start:
                m_clock.start(host(s.atSeconds));
                m_logger.start(host(s.atSeconds));
                break;
            case Op::change: m_logger.log(s.value, host(s.atSeconds)); break;
            case Op::pause: ASSERT_TRUE(m_clock.pause()); break;
            case Op::resume: m_logger.flushHeldChanges(m_clock.resume()); break;
            // Ends the pause but leaves its change held, so the next logged change has to write it
            // first.
            case Op::resumeWithoutFlush: ASSERT_TRUE(m_clock.resume()); break;
            case Op::stop:
                // The pointer is null once an earlier step has taken the writer, which is also why
                // the same call after the loop checks it.
                if (auto writer = m_logger.takeWriter()) writer->closeSynchronously();
                break;
            }
        }
        if (auto writer = m_logger.takeWriter()) writer->closeSynchronously();
    }

private:
    // The order matters: the recording clock is built on the host clock and the logger on the
    // recording clock, and members are constructed in the order they are declared.
    platform::ManualClock m_host;
    SharedRecordingClock m_clock;
    EventLogger<bool, SpaceEvent> m_logger;
};

}  // namespace

TEST(EventLoggerTest, StampsChangesWithRecordingTimeAndHoldsThemWhilePaused) {
    struct Case { const char* name; std::vector<Step> steps; std::vector<SpaceEvent> events; };
    // Expected times are host time less the start and the pauses so far. With a pause from 110 to
    // 115, a change at 112 is written at the cut, 10, and one at 116 at 116 - 100 - 5 = 11. A
    // second pause at 120 has its cut at 120 - 100 - 5 = 15, and after it ends at 125 a change at
    // 130 falls at 20. Changes from before the start come down to the last one, at 0.
    const Case cases[] = {
        {"no change at all", {{Op::start, 100}}, {}},
        {"one change before the start", {{Op::change, 90, false}, {Op::start, 100}}, {{0, false}}},
        {"two changes before the start: the last", {{Op::change, 90, true}, {Op::change, 95, false}, {Op::start, 100}},
         {{0, false}}},
        {"reported before the anchor after the start", {{Op::start, 100}, {Op::change, 99.8, true}}, {{0, true}}},
        {"running change", {{Op::start, 100}, {Op::change, 103.5, false}, {Op::change, 103.5, true}},
         {{3.5, false}, {3.5, true}}},
        {"change in a pause: at the cut, on resume",
         {{Op::start, 100}, {Op::pause, 110}, {Op::change, 112, false}, {Op::resume, 115}, {Op::change, 116, true}},
         {{10, false}, {11, true}}},
        {"two changes in one pause: the later",
         {{Op::start, 100}, {Op::pause, 110}, {Op::change, 111, false}, {Op::change, 112, true}, {Op::resume, 115}},
         {{10, true}}},
        {"change older than the held one: dropped",
         {{Op::start, 100}, {Op::pause, 110}, {Op::change, 112, false}, {Op::change, 111, true}, {Op::resume, 115}},
         {{10, false}}},
        {"each pause released at its own resume",
         {{Op::start, 100}, {Op::pause, 110}, {Op::change, 111, false}, {Op::resume, 115},
          {Op::pause, 120}, {Op::change, 121, true}, {Op::resume, 125}},
         {{10, false}, {15, true}}},
        {"unreleased pauses written in pause order before the next change",
         {{Op::start, 100}, {Op::pause, 110}, {Op::change, 111, false}, {Op::resumeWithoutFlush, 115},
          {Op::pause, 120}, {Op::change, 121, true}, {Op::resumeWithoutFlush, 125}, {Op::change, 130, false}},
         {{10, false}, {15, true}, {20, false}}},
        {"late report into an ended pause: written at once with its cut",
         {{Op::start, 100}, {Op::pause, 110}, {Op::resume, 115}, {Op::change, 112, false}, {Op::change, 116, true}},
         {{10, false}, {11, true}}},
        {"changes after the stop write nothing",
         {{Op::start, 100}, {Op::change, 101, true}, {Op::stop, 102}, {Op::change, 103, false}}, {{1, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const auto path = std::filesystem::path(dir.path().toStdString()) / "spaces.jsonl";
        SpaceLogTake take(path);
        take.run(c.steps);
        auto events = readJSONLines<SpaceEvent>(path);
        ASSERT_TRUE(events);
        EXPECT_EQ(*events, c.events);
    }
}

TEST(EventLoggerTest, NothingIsWrittenWhilePausedAndFlushingTwiceWritesOnce) {
    QTemporaryDir dir;
    const auto path = std::filesystem::path(dir.path().toStdString()) / "spaces.jsonl";
    platform::ManualClock hostClock(platform::secondsToNs(100));
    SharedRecordingClock clock(hostClock);
    EventLogger<bool, SpaceEvent> logger(path, clock, [](const bool& on, double t) { return SpaceEvent{t, on}; });
    ASSERT_TRUE(logger.open());
    clock.start(host(100));
    logger.start(host(100));
    hostClock.setNs(platform::secondsToNs(110));
    ASSERT_TRUE(clock.pause());
    logger.log(false, host(111));
    logger.flushHeldChanges(clock.current());   // the pause is still open
    auto writer = logger.takeWriter();
    ASSERT_TRUE(writer);
    // Waits for appends that may still be queued, so the empty file below means that nothing was
    // written and not that it was read too early.
    writer->queue().drain();
    // The fallback keeps an unreadable file from passing as an empty one.
    EXPECT_EQ(platform::readWholeFile(path).valueOr("?"), "");

    // Put the writer back by reopening: the held change survives in the log's state.
    ASSERT_TRUE(logger.open());
    hostClock.setNs(platform::secondsToNs(115));
    const auto resumed = clock.resume();
    logger.flushHeldChanges(resumed);
    logger.flushHeldChanges(resumed);
    logger.takeWriter()->closeSynchronously();
    // One line after two flushes: the first one used up the held change. Its time is the cut, 110
    // - 100 = 10, not the 11 of the report or the 15 of the resume.
    EXPECT_EQ(platform::readWholeFile(path).valueOr("?"), "{\"onSpace\":false,\"t\":10}\n");
}
