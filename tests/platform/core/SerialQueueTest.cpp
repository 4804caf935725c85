/*
 * Exercises a queue with one worker thread, its timers and the joining of threads released from
 * within, then a scheduler whose clock moves only when told. The queue tests run on real threads,
 * so they learn that work is done through drain(), a promise or polling. Several of them drop the
 * last reference to a queue, or to a timer's captures, on the worker itself, where destruction
 * must neither lose queued work nor block on itself. The manual scheduler needs no waiting, so its
 * test can compare exact times.
 */
#include "platform/core/ManualScheduler.h"
#include "platform/core/ReleasedWorkers.h"
#include "platform/core/SerialQueue.h"
#include "platform/support/ThreadCount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace norvale::platform;

namespace {

// Polls every millisecond for up to five seconds and reads the flag once more at the end, so a
// flag set right at the deadline still counts. Returning false lets a test report a stuck queue
// instead of hanging with it.
bool becomesTrue(const std::atomic<bool>& flag) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!flag.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

// Captures that queue more work on the queue when the last copy of them goes.
struct QueuesWhenReleased {
    SerialQueue& queue;
    std::shared_ptr<std::atomic<bool>> ran;
    // Runs on whichever thread drops the last reference. If the queue released a closure while
    // holding a plain lock that async() also takes, this call would deadlock. The queued lambda
    // copies `ran` and not `this`, which is gone by the time it runs.
    ~QueuesWhenReleased() {
        queue.async([ran = ran] { *ran = true; });
    }
};

}  // namespace

TEST(SerialQueueTest, RunsWorkInOrderOnItsOwnThread) {
    SerialQueue queue("org.norvale.Norvale.test");
    // Neither variable is locked: only the worker touches them until drain() returns, and only the
    // test thread reads them afterwards.
    std::vector<int> order;
    bool onQueue = true;
    for (int i = 0; i < 100; ++i) {
        queue.async([&, i] {
            onQueue = onQueue && queue.isCurrent() && SerialQueue::current() == &queue;
            order.push_back(i);
        });
    }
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
    // Intervals are in nanoseconds: this one is 2 ms, the next 1 ms.
    TimerHandle repeating = queue.every(2'000'000, [&] { ++ticks; });
    TimerHandle cancelled = queue.after(1'000'000, [&] { once = true; });
    // Three ticks of 2 ms take about 6 ms, so a 1 ms timer that ignored the cancel would have set
    // `once` well before the check.
    cancelled.cancel();
    while (ticks.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    repeating.cancel();
    // Lets a tick that was already under way finish, so the count read next is settled. The 10 ms
    // sleep then covers about five intervals in which a live timer would tick again.
    queue.drain();
    const int after = ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ticks.load(), after);
    EXPECT_FALSE(once.load());
}

TEST(SerialQueueTest, TimersRunBetweenWorkOfAQueueThatNeverEmpties) {
    // Work that queues its own successor keeps the queue busy, as a stream of samples does; a
    // time limit set on the queue must still fire.
    SerialQueue queue("org.norvale.Norvale.test.busy");
    auto fired = std::make_shared<std::atomic<bool>>(false);
    // Ends the chain when the timer never fires; otherwise drain() would wait for work that keeps
    // queueing its successor.
    auto giveUp = std::make_shared<std::atomic<bool>>(false);
    // The closure refers to `work` by reference, so the local must outlive every queued copy. The
    // drain() further down ensures that.
    std::function<void()> work = [&queue, fired, giveUp, &work] {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (!fired->load() && !giveUp->load()) queue.async(work);
    };
    queue.async(work);
    TimerHandle limit = queue.after(1'000'000, [fired] { *fired = true; });
    const bool ran = becomesTrue(*fired);
    *giveUp = true;
    queue.drain();
    EXPECT_TRUE(ran) << "the timer never ran while work kept arriving";
}

TEST(SerialQueueTest, WorkAndTimersRunInTheOrderTheyBecameReady) {
    SerialQueue queue("org.norvale.Norvale.test.ready");
    std::vector<std::string> order;   // touched only on the queue
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    queue.async([gate] { gate.wait(); });   // holds the worker while the rest is handed over
    queue.async([&] { order.push_back("work before"); });
    // A delay of 0 makes the timer ready while the worker is still held. The 2 ms sleep puts a
    // clear gap between that moment and the hand-over of "work after", so the expected order does
    // not hang on clock resolution.
    TimerHandle timer = queue.after(0, [&] { order.push_back("timer"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    queue.async([&] { order.push_back("work after"); });
    release.set_value();
    queue.drain();
    EXPECT_EQ(order, (std::vector<std::string>{"work before", "timer", "work after"}));
}

TEST(SerialQueueTest, DestructionRunsQueuedWork) {
    std::atomic<int> ran{0};
    {
        // No drain() here: leaving the scope must itself run all ten tasks before the destructor
        // returns.
        SerialQueue queue("org.norvale.Norvale.test.teardown");
        for (int i = 0; i < 10; ++i) queue.async([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 10);
}

TEST(SerialQueueTest, ReleasedByItsOwnTaskStillRunsTheQueuedWork) {
    auto queue = std::make_shared<SerialQueue>("org.norvale.Norvale.test.self");
    std::promise<void> letGo;
    std::shared_future<void> gate = letGo.get_future().share();
    // Shared rather than local, because the worker may still be running tasks if the wait below
    // times out and the test returns.
    auto ran = std::make_shared<std::atomic<int>>(0);
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    // The gate holds this task until the test has dropped its own reference. Without it the task
    // could let go first, and the queue would be destroyed on the test thread instead.
    queue->async([gate, q = queue]() mutable {
        gate.wait();
        q.reset();   // the last reference: the queue is destroyed on its own worker
    });
    for (int i = 0; i < 5; ++i) queue->async([ran] { ++*ran; });
    queue->async([finished] { finished->set_value(); });
    queue.reset();
    letGo.set_value();
    // No queue is left to drain, so the last task's promise is the signal. Work runs in order, so
    // the five increments are done by then.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(ran->load(), 5);
}

// A tray app releases threads from within for weeks (a queue dropped by its own task, a writer
// destroyed on its finishing thread): each is joined once it has finished, not at the end.
TEST(SerialQueueTest, ThreadsReleasedFromWithinAreJoinedOnceTheyFinish) {
    enum class Kind { queue, thread };
    struct Case {
        const char* name;
        Kind kind;
    };
    constexpr int kRounds = 20;
    for (const Case& c : {Case{"a queue released by its own task", Kind::queue},
                          Case{"a thread that keeps itself", Kind::thread}}) {
        SCOPED_TRACE(c.name);
        // Joins leftovers of earlier tests first, so `idle` is a clean baseline for each round.
        SerialQueue::joinReleasedWorkers();
        const int idle = norvale::testing::liveThreadCount();
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(round);
            if (c.kind == Kind::queue) {
                auto queue = std::make_shared<SerialQueue>("org.norvale.Norvale.test.released");
                // Whichever reference goes last destroys the queue, here or on its worker; the
                // thread count has to return to idle either way.
                queue->async([q = queue]() mutable { q.reset(); });
                queue.reset();
            } else {
                // Handed its own handle, as an owner destroyed on the thread hands it over.
                std::promise<std::thread> handle;
                // The std::thread object exists only after its constructor returns, so the running
                // thread waits on a future for its own handle.
                std::thread thread([future = handle.get_future()]() mutable { keepReleasedWorker(future.get()); });
                handle.set_value(std::move(thread));
            }
            ASSERT_TRUE(norvale::testing::threadCountReturnsTo(idle))
                << norvale::testing::liveThreadCount() << " threads, " << idle << " before";
            // The last one to finish waits for the next; none piles up.
            EXPECT_LE(releasedWorkersWaiting(), 1u);
        }
        SerialQueue::joinReleasedWorkers();
        EXPECT_EQ(releasedWorkersWaiting(), 0u);
    }
}

TEST(SerialQueueTest, TimerWorkMayQueueMoreAsItIsReleased) {
    enum class Release { afterItRan, whenCancelled, atDestruction };
    struct Case {
        const char* name;
        Release release;
    };
    // One hour in nanoseconds: such a timer cannot come due during the test, so its closure goes
    // only through the cancel or the destruction.
    constexpr int64_t kNeverNs = 3'600'000'000'000;
    for (const Case& c : {Case{"a one-shot timer that ran", Release::afterItRan},
                          Case{"a cancelled timer", Release::whenCancelled},
                          Case{"a pending timer of a queue being destroyed", Release::atDestruction}}) {
        SCOPED_TRACE(c.name);
        auto queue = std::make_unique<SerialQueue>("org.norvale.Norvale.test.release");
        auto ran = std::make_shared<std::atomic<bool>>(false);
        auto captures = std::make_shared<QueuesWhenReleased>(*queue, ran);
        TimerHandle timer = queue->after(c.release == Release::afterItRan ? 0 : kNeverNs, [captures] {});
        // Leaves the timer's closure with the last reference, so the destructor of the captures
        // runs exactly where the queue lets go of the closure.
        captures.reset();
        if (c.release == Release::whenCancelled) {
            timer.cancel();
            queue->async([] {});   // wakes the worker, which then drops the timer
        }
        if (c.release == Release::atDestruction) {
            // Destroyed on a thread of its own, which a queue stuck in its destructor would keep.
            std::thread([q = std::move(queue)]() mutable { q.reset(); }).detach();
        }
        const bool queued = becomesTrue(*ran);
        EXPECT_TRUE(queued) << "the released work's queueing never returned";
        // Giving up ownership leaks the queue on purpose, so the unique_ptr does not run a
        // destructor that would hang. In the destruction case the pointer was already moved out
        // and this releases null.
        if (!queued) (void)queue.release();   // a deadlocked queue cannot be joined
    }
}

TEST(ManualSchedulerTest, RunsDueTasksInTimeOrder) {
    ManualScheduler scheduler;
    std::vector<std::string> log;
    const int64_t start = scheduler.nowNs();
    // Logs the clock as the task sees it, which must be its own due time and not the end of the
    // advance: "b" reports 0.5 s although the clock is being moved to 2.4 s.
    scheduler.after(secondsToNs(0.5), [&] { log.push_back("b@" + std::to_string(scheduler.nowNs() - start)); });
    scheduler.after(secondsToNs(0.3), [&] { log.push_back("a@" + std::to_string(scheduler.nowNs() - start)); });
    auto timer = scheduler.every(secondsToNs(1), [&] { log.push_back("tick"); });
    auto dropped = scheduler.after(secondsToNs(0.4), [&] { log.push_back("dropped"); });
    dropped.cancel();
    // Only "a" at 0.3 s is due by 0.4 s. Tasks were added out of order, so time and not insertion
    // decides.
    scheduler.advanceSeconds(0.4);
    EXPECT_EQ(log, (std::vector<std::string>{"a@300000000"}));
    // From 0.4 s to 2.4 s: "b" at 0.5 s, then ticks at 1 s and 2 s.
    scheduler.advanceSeconds(2.0);
    timer.cancel();
    scheduler.advanceSeconds(5);
    EXPECT_EQ(log, (std::vector<std::string>{"a@300000000", "b@500000000", "tick", "tick"}));
    // 0.4 + 2 + 5 seconds: the clock moves by the full amount even when nothing is left to run.
    EXPECT_EQ(scheduler.nowNs() - start, secondsToNs(7.4));
}
