/*
 * Checks that a serial queue keeps its order, stops cancelled timers and finishes its work on
 * destruction, then that a manual scheduler runs tasks at exact times as a test moves its clock.
 * The queue tests run in real time, so they must drain or destroy the queue before they read final
 * results.
 */
#include "platform/ManualScheduler.h"
#include "platform/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace norvale::platform;

TEST(SerialQueueTest, RunsWorkInOrderOnItsOwnThread) {
    SerialQueue queue("org.norvale.Norvale.test");
    std::vector<int> order;
    bool onQueue = true;
    for (int i = 0; i < 100; ++i) {
        queue.async([&, i] {
            // Combined with the earlier value, so a single task off the queue leaves the flag
            // false.
            onQueue = onQueue && queue.isCurrent() && SerialQueue::current() == &queue;
            order.push_back(i);
        });
    }
    // The tasks write plain variables, which can be read below only because drain waits for them.
    queue.drain();
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_TRUE(onQueue);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialQueueTest, TimersFireAndStopWhenCancelled) {
    SerialQueue queue("org.norvale.Norvale.test.timer");
    std::atomic<int> ticks{0};
    std::atomic<bool> once{false};
    TimerHandle repeating = queue.every(2'000'000, [&] { ++ticks; });
    TimerHandle cancelled = queue.after(1'000'000, [&] { once = true; });
    cancelled.cancel();
    while (ticks.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    repeating.cancel();
    // A tick already under way may still raise the counter after cancel, so the count is taken
    // after the drain.
    queue.drain();
    const int after = ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ticks.load(), after);
    EXPECT_FALSE(once.load());
}

TEST(SerialQueueTest, DestructionRunsQueuedWork) {
    std::atomic<int> ran{0};
    {
        SerialQueue queue("org.norvale.Norvale.test.teardown");
        for (int i = 0; i < 10; ++i) queue.async([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 10);
}

TEST(ManualSchedulerTest, RunsDueTasksInTimeOrder) {
    ManualScheduler scheduler;
    std::vector<std::string> log;
    const int64_t start = scheduler.nowNs();
    scheduler.after(secondsToNs(0.5), [&] { log.push_back("b@" + std::to_string(scheduler.nowNs() - start)); });
    scheduler.after(secondsToNs(0.3), [&] { log.push_back("a@" + std::to_string(scheduler.nowNs() - start)); });
    auto timer = scheduler.every(secondsToNs(1), [&] { log.push_back("tick"); });
    auto dropped = scheduler.after(secondsToNs(0.4), [&] { log.push_back("dropped"); });
    dropped.cancel();
    // The clock stops at 0.4 s, when the cancelled task would have been due. The 0.3 s task must
    // see 0.3 s as the time, not 0.4 s.
    scheduler.advanceSeconds(0.4);
    EXPECT_EQ(log, (std::vector<std::string>{"a@300000000"}));
    scheduler.advanceSeconds(2.0);
    timer.cancel();
    // The clock stood at 2.4 s, after ticks at 1 s and 2 s. Five more seconds add no tick and
    // bring it to 7.4 s.
    scheduler.advanceSeconds(5);
    EXPECT_EQ(log, (std::vector<std::string>{"a@300000000", "b@500000000", "tick", "tick"}));
    EXPECT_EQ(scheduler.nowNs() - start, secondsToNs(7.4));
}
