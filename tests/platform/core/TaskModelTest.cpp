/*
 * Tests two ways for worker threads to hand results to coroutines on the GUI thread: a channel
 * awaited event by event, and a continuation that is resumed with a value or ended by a stop
 * request. The helper coroutines write through references into the test's locals and set a
 * finished flag last. Tests pump the Qt event loop until that flag is set, so those locals must
 * stay alive until then.
 */
#include "platform/core/Continuation.h"
#include "platform/core/EventChannel.h"
#include "platform/core/SerialQueue.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace norvale::platform;

namespace {

// Pumps the GUI thread's event loop until `done` or a generous bound of iterations.
template <class Pred>
void pumpUntil(Pred done) {
    // The bound turns a lost wake-up into a failed assertion instead of an endless test.
    for (int i = 0; i < 100'000 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// An empty result from next() ends the loop: the channel is finished and its events are used up.
// The channel is taken by value, so the coroutine frame keeps its own handle.
QCoro::Task<> collect(EventChannel<int> channel, std::vector<int>& out, bool& finished) {
    while (auto event = co_await channel.next()) out.push_back(*event);
    finished = true;
}

QCoro::Task<> awaitJob(SerialQueue& queue, std::stop_token stop, std::optional<int>& result, bool& onMain) {
    Continuation<int> done(stop);
    // The worker resumes a copy while this coroutine awaits the original, so both must share one
    // state.
    queue.async([done] { done.resume(42); });
    result = co_await done;
    onMain = isMainThread();
}

// Coroutines take what they use as parameters: a lambda coroutine's captures die with the
// closure temporary.
QCoro::Task<> runJob(SerialQueue& queue, std::optional<int>& result, bool& onMain, bool& finished) {
    co_await awaitJob(queue, {}, result, onMain);
    finished = true;
}

QCoro::Task<> awaitCancellable(Continuation<int> continuation, std::optional<int>& result, bool& finished) {
    result = co_await continuation;
    finished = true;
}

}  // namespace

TEST(TaskModelTest, ChannelDeliversEventsInOrderThenFinishes) {
    EventChannel<int> channel;
    std::vector<int> events;
    bool finished = false;
    // A QCoro task starts at once and runs to its first suspension, so the collector is already
    // waiting when the producer sends.
    auto task = collect(channel, events, finished);
    std::thread producer([channel] {
        for (int i = 0; i < 50; ++i) channel.send(i);
        channel.finish();
        channel.send(99);   // after finish: dropped
    });
    // Joined before any pumping, so the events must be held until the loop runs.
    producer.join();
    pumpUntil([&] { return finished; });
    ASSERT_TRUE(finished);
    ASSERT_EQ(events.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(events[i], i);
}

TEST(TaskModelTest, ContinuationResumesOnTheGuiThreadOrEndsWhenCancelled) {
    SerialQueue queue("org.norvale.Norvale.test.continuation");
    std::optional<int> result;
    bool onMain = false;
    bool finished = false;
    auto task = runJob(queue, result, onMain, finished);
    pumpUntil([&] { return finished; });
    EXPECT_EQ(result, 42);
    EXPECT_TRUE(onMain);

    std::stop_source stop;
    Continuation<int> never(stop.get_token());
    // Starts at 7 so that an empty optional at the end proves the waiter stored the cancelled
    // result.
    std::optional<int> cancelled = 7;
    bool cancelledDone = false;
    auto waiter = awaitCancellable(never, cancelled, cancelledDone);
    stop.request_stop();
    pumpUntil([&] { return cancelledDone; });
    EXPECT_TRUE(cancelledDone);
    EXPECT_FALSE(cancelled.has_value());
    never.resume(1);   // too late: ignored
}

TEST(TaskModelTest, BoundedChannelKeepsOnlyTheNewestUndeliveredEvents) {
    struct Case { const char* name; size_t bound; int sent; std::vector<int> expected; };
    const Case cases[] = {
        {"behind by more than the bound", 3, 10, {7, 8, 9}},
        {"exactly the bound", 3, 3, {0, 1, 2}},
        {"a bound of one keeps the last", 1, 5, {4}},
        {"a bound of zero counts as one", 0, 2, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto channel = EventChannel<int>::bounded(c.bound);
        // Everything is sent before a collector exists, so the bound applies in full: with 10 sent
        // and a bound of 3, events 0 to 6 are dropped and 7, 8, 9 remain. finish() must not push
        // out an event either.
        for (int i = 0; i < c.sent; ++i) channel.send(i);
        channel.finish();
        std::vector<int> events;
        bool finished = false;
        auto task = collect(channel, events, finished);
        pumpUntil([&] { return finished; });
        EXPECT_EQ(events, c.expected);
    }
}
