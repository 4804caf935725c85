// test-resources: x11-desktop
#include "recording/CaptureWatchdog.h"

#include "platform/core/ManualScheduler.h"
#include "support/MissingService.h"

#include <QtGlobal>
#include <gtest/gtest.h>

#include <cstdlib>

#include <mutex>
#include <string>
#include <vector>

using namespace norvale;
using Action = WatchdogPolicy::Action;
using Input = WatchdogPolicy::Input;

namespace {

// The last frame is as recent as the reading, so there is no silence and the free space alone
// decides.
Input disk(int64_t bytes) {
    Input in;
    in.now = 100;
    in.lastFrame = 100;
    in.availableDiskSpace = bytes;
    return in;
}

// A stall reading at `now` with the last frame at `lastFrame` and the pointer moved at `moved`.
Input stall(double now, double lastFrame, std::optional<double> moved, bool over = true) {
    // Disk space, window visibility and the recorded Space keep their defaults, so a test that
    // needs another value sets it on the result.
    Input in;
    in.now = now;
    in.lastFrame = lastFrame;
    in.pointerMovedAt = moved;
    in.pointerOverContent = over;
    return in;
}

}  // namespace

// The policy warns once when space runs low, and lifts the warning only at a higher level, so that
// a value hovering around the limit doesn't make it flicker. A stop is final: after it, even a
// reading of 3 GB gives no action.
TEST(WatchdogPolicyTest, DiskThresholdsWarnResolveAndStop) {
    struct Step {
        int64_t bytes;
        std::vector<Action> expected;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Action warnDisk = Action::warn(RecorderWarning::lowDiskSpace());
    const Action resolveDisk = Action::resolve(RecorderWarning::lowDiskSpace());
    const Action stopDisk = Action::stop(StopReason::lowDiskSpace());
    // In the long case 1.9 GB warns, 1.0 GB adds nothing because the warning already stands, and
    // 2.4 GB is still too little to lift it. 2.5 GB resolves it, and only then can 1,999,999,999
    // bytes warn a second time. The reading of 499,999,999 bytes goes straight to the stop, with
    // no warning beside it.
    const std::vector<Case> cases = {
        {"exactly 500 MB warns but does not stop", {{500'000'000, {warnDisk}}, {500'000'000, {}}}},
        {"one byte less stops once", {{499'999'999, {stopDisk}}, {499'999'999, {}}, {3'000'000'000, {}}}},
        {"falling, hovering, rising, falling again",
         {{3'000'000'000, {}},
          {1'900'000'000, {warnDisk}},
          {1'000'000'000, {}},
          {2'400'000'000, {}},
          {2'500'000'000, {resolveDisk}},
          {2'600'000'000, {}},
          {1'999'999'999, {warnDisk}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The policy remembers what it has already reported, so each case needs a new one while
        // the steps within a case share it.
        WatchdogPolicy policy;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            EXPECT_EQ(policy.decide(disk(c.steps[i].bytes)), c.steps[i].expected);
        }
    }
}

TEST(WatchdogPolicyTest, LowDiskWithAStalledStreamGivesOnlyTheStop) {
    WatchdogPolicy policy;
    // By itself this reading would restart the stream: 10 s of silence, with the pointer moved 9 s
    // after the last frame. Adding the low disk shows that the stop takes precedence and is the
    // sole action.
    Input in = stall(110, 100, 109);
    in.availableDiskSpace = 100;
    EXPECT_EQ(policy.decide(in), std::vector<Action>{Action::stop(StopReason::lowDiskSpace())});
    // The disk reading is back at its default here, yet the longer stall gives nothing, because
    // the policy has already stopped.
    EXPECT_TRUE(policy.decide(stall(120, 100, 119)).empty());
}

TEST(WatchdogPolicyTest, StallRuleRestartsOnlyWhenThePointerMovedOverVisibleContent) {
    struct Case {
        const char* name;
        Input input;
        bool restarts;
    };
    // This reading restarts the stream when left as it is, as the first case shows. Each negative
    // case departs from a restarting reading in one condition, so a failure points at that
    // condition.
    Input hidden = stall(106, 100, 104);
    hidden.windowOnScreen = false;
    Input otherSpace = stall(106, 100, 104);
    otherSpace.onRecordedSpace = false;
    // Two times are measured from the last frame. Silence must last long enough, so 104.9 - 100 =
    // 4.9 s is too short. The pointer must also have moved more than 1 s after the frame, so 101 -
    // 100 = 1 s exactly doesn't count.
    const Case cases[] = {
        {"silent 6 s, pointer moved 4 s after the frame", stall(106, 100, 104), true},
        {"silent 4.9 s", stall(104.9, 100, 104), false},
        {"pointer idle: readings absent", stall(106, 100, std::nullopt), false},
        {"pointer moved 0.5 s after the frame", stall(106, 100, 100.5), false},
        {"pointer moved exactly 1 s after the frame", stall(106, 100, 101), false},
        {"pointer outside the content", stall(106, 100, 104, false), false},
        {"window hidden", hidden, false},
        {"another Space on screen", otherSpace, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WatchdogPolicy policy;
        const auto actions = policy.decide(c.input);
        EXPECT_EQ(actions == std::vector<Action>{Action::restartStream()}, c.restarts);
        // The comparison above would also be false for some other action, so the negative cases
        // must give an empty list as well.
        if (!c.restarts) {
            EXPECT_TRUE(actions.empty());
        }
    }
}

TEST(WatchdogPolicyTest, ThreeRestartsThenOneWarningThenAFrameStartsOver) {
    WatchdogPolicy policy;
    const double lastFrame = 100;
    // Restarts at 5, 10 and 15 s of silence, the pointer moving each time.
    EXPECT_EQ(policy.decide(stall(105, lastFrame, 104)), std::vector<Action>{Action::restartStream()});
    EXPECT_TRUE(policy.decide(stall(109, lastFrame, 108)).empty());   // under 5 s since the restart
    // The wait runs from the previous restart and not from the last frame: 109 - 105 = 4 s was too
    // soon, 110 - 105 = 5 s is enough.
    EXPECT_EQ(policy.decide(stall(110, lastFrame, 109)), std::vector<Action>{Action::restartStream()});
    EXPECT_EQ(policy.decide(stall(115, lastFrame, 114)), std::vector<Action>{Action::restartStream()});
    // Three restarts brought no frame, so the fourth time is a warning instead of another restart.
    // The warning is given once, and the reading at 125 adds nothing.
    EXPECT_EQ(policy.decide(stall(120, lastFrame, 119)),
              std::vector<Action>{Action::warn(RecorderWarning::streamInterrupted())});
    EXPECT_TRUE(policy.decide(stall(125, lastFrame, 124)).empty());
    // A frame after the last restart lifts the warning; the next stall may restart again.
    EXPECT_EQ(policy.decide(stall(126, 125.5, std::nullopt)),
              std::vector<Action>{Action::resolve(RecorderWarning::streamInterrupted())});
    // The frame clears the count, otherwise the stall at 131, after 5.5 s of silence, would still
    // find the three restarts used up.
    EXPECT_EQ(policy.restartsWithoutFrames, 0);
    EXPECT_EQ(policy.decide(stall(131, 125.5, 130)), std::vector<Action>{Action::restartStream()});
}

namespace {

// Readings the test sets; counts the calls of the stall readings.
struct FakeSystem {
    // Guards the readings and the sleep handler, which the watchdog may reach from its control
    // queue. The tests touch the fields without it where a drain has just let the queued work
    // finish.
    std::mutex mutex;
    // Ample space, so a test that leaves it alone gets no action from the disk rule.
    std::optional<int64_t> disk = 10'000'000'000;
    int stallReadings = 0;
    int diskReadings = 0;
    std::function<void(std::shared_ptr<void>)> sleepHandler;

    CaptureWatchdog::Environment environment() {
        CaptureWatchdog::Environment env;
        env.secondsSincePointerMoved = [this] {
            std::lock_guard lock(mutex);
            ++stallReadings;
            return 0.0;
        };
        env.pointerLocation = [] { return std::optional<platform::Point>(platform::Point{10, 10}); };
        env.isWindowOnScreen = [](uint32_t) { return true; };
        env.availableDiskSpace = [this](const std::filesystem::path&) {
            std::lock_guard lock(mutex);
            ++diskReadings;
            return disk;
        };
        env.mainDisplayHeight = [] { return 1080.0; };
        env.observeSleep = [this](std::function<void(std::shared_ptr<void>)> handler) {
            std::lock_guard lock(mutex);
            sleepHandler = handler;
            // A shared pointer made from null with a deleter still counts its owners and runs the
            // deleter when the last one lets go. The token therefore holds no object, but dropping
            // it removes the handler, which lets a test see that the watchdog has stopped
            // observing sleep.
            return std::shared_ptr<void>(nullptr, [this](void*) {
                std::lock_guard lock2(mutex);
                sleepHandler = nullptr;
            });
        };
        return env;
    }
};

class CaptureWatchdogTest : public ::testing::Test {
protected:
    void start(bool showsCursor) {
        CaptureWatchdog::Configuration config;
        config.folder = "/";
        config.showsCursor = showsCursor;
        config.capturedArea = [] { return platform::Rect(0, 0, 1920, 1080); };
        config.isOnRecordedSpace = [] { return true; };
        watchdog.start(config, [this](const Action& a) {
            std::lock_guard lock(mutex);
            actions.push_back(a);
        });
        // Waits for work that start put on the control queue, so that the first tick meets a
        // running watchdog.
        queue.drain();
    }
    // Advances the manual clock second by second and lets the control queue run each tick.
    void advance(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            // Going one second at a time with a drain after it finishes the work of one tick
            // before the next is due.
            scheduler.advanceSeconds(1);
            queue.drain();
        }
    }
    // Returns a copy made under the lock, so the caller can compare it while the handler goes on
    // adding actions.
    std::vector<Action> taken() {
        std::lock_guard lock(mutex);
        return actions;
    }

    platform::SerialQueue queue{"org.norvale.Norvale.test.control"};
    platform::ManualScheduler scheduler;
    FakeSystem system;
    // Stands after the queue, the scheduler and the fake system because it is built from them.
    // Members are destroyed in reverse, so it also goes before the system its environment
    // callbacks point to.
    CaptureWatchdog watchdog{queue, system.environment(), scheduler};
    std::mutex mutex;
    std::vector<Action> actions;
};

}  // namespace

TEST_F(CaptureWatchdogTest, ReadsTheDiskEveryThirdTickAndStopsTicksAtALowDiskStop) {
    start(false);
    advance(2);
    EXPECT_EQ(system.diskReadings, 0);
    advance(1);
    EXPECT_EQ(system.diskReadings, 1);
    system.disk = 100;
    // Ticks 4, 5 and 6. The low value is seen only at the sixth, which makes the second disk
    // reading.
    advance(3);
    EXPECT_EQ(taken(), std::vector<Action>{Action::stop(StopReason::lowDiskSpace())});
    advance(9);   // the timer was cancelled with the stop
    // Nine more ticks would have brought three more readings.
    EXPECT_EQ(system.diskReadings, 2);
    // Sleep still ends the take until stop() runs.
    // The stop carries the sleep's hold on to the session.
    const auto hold = std::make_shared<int>(0);
    // No drain follows, so the stop must have reached the action handler by the time this call
    // returns.
    system.sleepHandler(hold);
    // The expected stop is built without a hold, so equality leaves the hold out and the next line
    // has to compare it separately.
    EXPECT_EQ(taken().back(), Action::stop(StopReason::systemSleep()));
    EXPECT_EQ(taken().back().sleepHold, hold);
    watchdog.stop();
    queue.drain();
    // The handler is gone only because stop let go of the token from observeSleep.
    EXPECT_FALSE(system.sleepHandler);
}

TEST_F(CaptureWatchdogTest, StallReadingsOnlyWithTheCursorShownAndNothingAfterStop) {
    struct Case {
        const char* name;
        bool showsCursor;
        int expectedReadingsAfter10s;
    };
    // Silence counts from the start; readings begin once 5 s have passed.
    const Case cases[] = {{"cursor hidden", false, 0}, {"cursor shown", true, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::SerialQueue q("org.norvale.Norvale.test.control2");
        platform::ManualScheduler s;
        FakeSystem sys;
        CaptureWatchdog dog(q, sys.environment(), s);
        CaptureWatchdog::Configuration config;
        config.showsCursor = c.showsCursor;
        config.capturedArea = [] { return platform::Rect(0, 0, 100, 100); };
        config.isOnRecordedSpace = [] { return true; };
        int calls = 0;
        dog.start(config, [&calls](const Action&) { ++calls; });
        dog.start(config, [](const Action&) { ADD_FAILURE() << "a second start replaced the handler"; });
        q.drain();
        for (int i = 0; i < 10; ++i) {
            s.advanceSeconds(1);
            q.drain();
        }
        // With one tick a second, the 6 readings are the ticks at 5, 6, 7, 8, 9 and 10 s. With the
        // cursor hidden the pointer isn't asked at all.
        EXPECT_EQ(sys.stallReadings, c.expectedReadingsAfter10s);
        EXPECT_EQ(calls, 0);   // the pointer never moved: nothing to do
        dog.stop();
        q.drain();
        for (int i = 0; i < 5; ++i) {
            s.advanceSeconds(1);
            q.drain();
        }
        // Five more ticks after the stop leave the count as it was.
        EXPECT_EQ(sys.stallReadings, c.expectedReadingsAfter10s);
    }
}

TEST(CaptureWatchdogLiveTest, ReadsTheDiskPointerAndWindowsOfThisMachine) {
    const CaptureWatchdog::Environment env = CaptureWatchdog::Environment::live();
    const std::optional<int64_t> free = env.availableDiskSpace(std::filesystem::temp_directory_path());
    ASSERT_TRUE(free);
    EXPECT_GT(*free, 0);
    EXPECT_FALSE(env.availableDiskSpace("/no/such/folder/anywhere"));
    // Asked before the check for a display, so the answer must also be false where no X server
    // runs.
    EXPECT_FALSE(env.isWindowOnScreen(0x7ffffff0));   // no such window: not on screen
    if (qEnvironmentVariableIsEmpty("DISPLAY")) NORVALE_MISSING_SERVICE() << "needs the test X server";
    EXPECT_EQ(env.mainDisplayHeight(), 1080);
    // Needs xdotool on the path, and a desktop more than 2100 pixels wide whose main display is
    // 1080 high.
    ASSERT_EQ(std::system("xdotool mousemove 2100 300"), 0);   // on the right-hand monitor
    const std::optional<platform::Point> pointer = env.pointerLocation();
    ASSERT_TRUE(pointer);
    // The point comes back in the coordinates xdotool was given, with y counted from the top: 300,
    // not 1080 - 300 = 780.
    EXPECT_EQ(*pointer, (platform::Point{2100, 300}));
}
