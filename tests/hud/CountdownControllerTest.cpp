// The countdown on a manual clock: ticks at whole seconds from the start, the result of a run,
// and every way a run is cancelled (a newer run, cancel(), the caller's token, a stale token).

#include "hud/CountdownController.h"
#include "hud/CountdownPanel.h"
#include "platform/core/Logger.h"
#include "platform/core/ManualScheduler.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/Announcer.h"
#include "platform/desktop/support/FakeFrameTicker.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace norvale;

namespace {

// Keeps a run going and catches its result.
struct PendingRun {
    // The outer optional is empty until the run ends and then holds true or false. The coroutine
    // keeps its own shared pointer to it, so the place it writes to outlives this struct.
    std::shared_ptr<std::optional<bool>> result = std::make_shared<std::optional<bool>>();
    std::optional<QCoro::Task<>> task;

    PendingRun(CountdownController& c, int seconds, std::stop_token token = {}) {
        // The run starts inside this call: the first tick has already been recorded when the
        // constructor returns.
        task.emplace(collect(c.run(seconds, platform::Rect(100, 100, 400, 300), token), result));
    }
    // Static and with parameters by value, so the coroutine frame owns all it uses across the
    // co_await and does not depend on this object.
    static QCoro::Task<> collect(QCoro::Task<bool> run, std::shared_ptr<std::optional<bool>> out) { *out = co_await run; }
    // The result once the resumed run has come back through the event loop.
    std::optional<bool> settle() const {
        // The passes are limited to five, so a run that is still counting yields an empty optional
        // instead of blocking the test.
        for (int i = 0; i < 5 && !result->has_value(); ++i) QCoreApplication::processEvents();
        return *result;
    }
};

class CountdownControllerTest : public ::testing::Test {
protected:
    platform::ManualScheduler scheduler;
    platform::FakeAccessibilityPrefs prefs;
    platform::FakeAnnouncer announcer;
    // Declared after the scheduler, the preferences and the announcer it is given, so it is
    // destroyed before them.
    std::unique_ptr<CountdownController> controller = std::make_unique<CountdownController>(
        scheduler, prefs, announcer, std::make_unique<norvale::testing::FakeFrameTicker>());
    std::vector<int> ticks;
    platform::LogCapture log;

    void SetUp() override {
        controller->onTick = [this](int64_t left) { ticks.push_back(static_cast<int>(left)); };
    }
    int cancelledLogs() const { return log.count("Countdown cancelled"); }
};

}  // namespace

TEST_F(CountdownControllerTest, CountsThreeTwoOneAndCompletesAtThreeSeconds) {
    PendingRun run(*controller, 3);
    // The starting number is reported at once, without waiting for the clock.
    EXPECT_EQ(ticks, (std::vector<int>{3}));
    EXPECT_TRUE(controller->panel().isVisible());
    EXPECT_EQ(announcer.texts(), (std::vector<QString>{"Recording starts in 3 seconds. Press Escape to cancel."}));

    struct Step {
        double advanceSeconds;
        std::vector<int> ticks;
        int remaining;
        bool done;
    };
    // The steps add up to 0.999, 1, 2, 2.999 and 3 s, so each change is shown to fall at the whole
    // second and not before. There is no tick for zero: at 3 s the run ends with remaining still
    // at 1.
    const Step steps[] = {
        {0.999, {3}, 3, false},
        {0.001, {3, 2}, 2, false},
        {1.0, {3, 2, 1}, 1, false},
        {0.999, {3, 2, 1}, 1, false},
        {0.001, {3, 2, 1}, 1, true},
    };
    for (const Step& s : steps) {
        scheduler.advanceSeconds(s.advanceSeconds);
        SCOPED_TRACE(::testing::Message() << "at " << platform::nsToSeconds(scheduler.nowNs() - 1000 * platform::kNsPerSecond) << " s");
        EXPECT_EQ(ticks, s.ticks);
        EXPECT_EQ(controller->state().remaining(), s.remaining);
        EXPECT_EQ(run.settle().has_value(), s.done);
    }
    EXPECT_EQ(run.settle(), true);
    EXPECT_FALSE(controller->panel().isVisible());
    EXPECT_FALSE(controller->isCounting());
    EXPECT_EQ(cancelledLogs(), 0);
    // A finished run leaves no timer behind in the scheduler.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(CountdownControllerTest, LateWakeUpsDoNotDelayLaterTicks) {
    PendingRun run(*controller, 3);
    scheduler.advanceSeconds(1.7);   // the first tick is late, at 1.7 s
    EXPECT_EQ(ticks, (std::vector<int>{3, 2}));
    // 1.7 + 0.3 is 2 s from the start. Ticks timed one second after the previous wake-up would put
    // this one at 2.7 s.
    scheduler.advanceSeconds(0.3);   // the second still falls at 2 s
    EXPECT_EQ(ticks, (std::vector<int>{3, 2, 1}));
    scheduler.advanceSeconds(1.0);
    EXPECT_EQ(run.settle(), true);
}

TEST_F(CountdownControllerTest, NothingToCountEndsAPendingRunAndReturnsTrueAtOnce) {
    // Zero and a negative count behave alike. Ticks and log are cleared per round because the
    // fixture is shared by both.
    for (int seconds : {0, -2}) {
        SCOPED_TRACE(seconds);
        ticks.clear();
        log.clear();
        PendingRun pending(*controller, 5);
        scheduler.advanceSeconds(1);
        // The empty run still replaces the one before it: that ends with false and logs the single
        // cancellation, while the empty run returns true and adds no tick.
        PendingRun empty(*controller, seconds);
        EXPECT_EQ(empty.settle(), true);
        EXPECT_EQ(pending.settle(), false);
        EXPECT_EQ(cancelledLogs(), 1);
        EXPECT_EQ(ticks, (std::vector<int>{5, 4}));
        EXPECT_FALSE(controller->panel().isVisible());
        // Well past the 4 s the replaced run had left, so a timer surviving it would show up as
        // more ticks.
        scheduler.advanceSeconds(10);
        EXPECT_EQ(ticks, (std::vector<int>{5, 4}));
    }
}

TEST_F(CountdownControllerTest, ASecondRunEndsTheFirstAndCountsFromItsOwnStart) {
    PendingRun first(*controller, 3);
    scheduler.advanceSeconds(1.5);
    PendingRun second(*controller, 2);
    EXPECT_EQ(first.settle(), false);
    // The first run gives 3 at 0 s and 2 at 1 s; the last 2 is the second run's opening tick at
    // 1.5 s.
    EXPECT_EQ(ticks, (std::vector<int>{3, 2, 2}));
    // Now at 2.499 s. The first run would have ticked at 2 s, so the unchanged list shows its
    // timer is gone; the second run's own tick is due at 2.5 s.
    scheduler.advanceSeconds(0.999);
    EXPECT_EQ(ticks, (std::vector<int>{3, 2, 2}));
    scheduler.advanceSeconds(0.001);
    EXPECT_EQ(ticks, (std::vector<int>{3, 2, 2, 1}));
    scheduler.advanceSeconds(1);
    EXPECT_EQ(second.settle(), true);
    EXPECT_EQ(cancelledLogs(), 1);
}

TEST_F(CountdownControllerTest, CancelEndsThePendingRunOnceAndIsQuietWithNothingPending) {
    controller->cancel();
    EXPECT_EQ(cancelledLogs(), 0);

    PendingRun run(*controller, 3);
    controller->cancel();
    // Nothing is pending any more, so the second call must not log again.
    controller->cancel();
    EXPECT_EQ(run.settle(), false);
    EXPECT_EQ(cancelledLogs(), 1);
    EXPECT_FALSE(controller->panel().isVisible());
    scheduler.advanceSeconds(5);
    EXPECT_EQ(ticks, (std::vector<int>{3}));
}

TEST_F(CountdownControllerTest, TheCallersTokenCancelsItsOwnRunOnly) {
    struct Case {
        const char* name;
        bool stopBeforeRun;   // a token already stopped when the run starts
        bool newerRun;        // the token is stopped after a newer run began
    };
    const Case cases[] = {{"stopped while counting", false, false}, {"stopped already", true, false}, {"stale token", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        std::stop_source source;
        if (c.stopBeforeRun) source.request_stop();
        PendingRun run(*controller, 3, source.get_token());
        // Starting the newer run already ends the first one, and that accounts for the one
        // cancellation logged in the stale case.
        std::optional<PendingRun> newer;
        if (c.newerRun) {
            newer.emplace(*controller, 3);
            EXPECT_EQ(run.settle(), false);
        }
        source.request_stop();
        // Lets a cancellation that travels through the event loop arrive before the checks. The
        // stale case depends on it, as it does not settle the first run again.
        QCoreApplication::processEvents();
        if (!c.newerRun) {
            EXPECT_EQ(run.settle(), false);
            EXPECT_EQ(cancelledLogs(), 1);
            continue;
        }
        // The first run's late cancellation leaves the newer one counting.
        EXPECT_TRUE(controller->isCounting());
        // The newer run still completes on its full three seconds, and the stale token adds no
        // second cancellation to the log.
        scheduler.advanceSeconds(3);
        EXPECT_EQ(newer->settle(), true);
        EXPECT_EQ(cancelledLogs(), 1);
    }
}

TEST_F(CountdownControllerTest, APendingRunEndsWithFalseWhenTheControllerGoes) {
    PendingRun run(*controller, 3);
    // Destroying the controller must resume the waiting coroutine with false, or its caller would
    // wait for good.
    controller.reset();
    EXPECT_EQ(run.settle(), false);
    // Runs the clock past the old end, so that a timer left in the scheduler would fire after its
    // controller is gone.
    scheduler.advanceSeconds(5);
}
