/*
 * Exercises the two ways to follow a value: callbacks, which run inside the assignment, and
 * streams, which a coroutine awaits and which deliver later from the event loop. Callback tests
 * can therefore check at once, while stream tests must pump events between a change and its check.
 * Tokens and streams may outlive the value they came from, and both cases are covered. Destroying
 * the value is what ends a stream.
 */
#include "platform/core/ObservableValue.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace norvale::platform;

namespace {

// Several short passes, because a coroutine resumed by one event may queue another.
void pumpEvents() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// The stream is moved into the coroutine, but out and finished are references and must outlive it.
// The loop ends when next() yields nothing, so finished tells an ended stream from a waiting one.
QCoro::Task<> collect(ObservableValue<int>::Stream stream, std::vector<int>& out, bool& finished) {
    while (auto value = co_await stream.next()) out.push_back(*value);
    finished = true;
}

}  // namespace

TEST(ObservableValueTest, ObserversHearOnlyRealChanges) {
    ObservableValue<std::string> value("idle");
    std::vector<std::string> heard;
    auto token = value.observe([&](const std::string& v) { heard.push_back(v); });
    // set() returns whether the value changed; an equal value returns false and tells nobody.
    EXPECT_FALSE(value.set("idle"));
    EXPECT_TRUE(value.set("picking"));
    value = "picking";
    value = "recording";
    EXPECT_EQ(heard, (std::vector<std::string>{"picking", "recording"}));
    EXPECT_EQ(*value, "recording");

    token.cancel();
    value = "idle";
    EXPECT_EQ(heard.size(), 2u);
    EXPECT_EQ(value.observerCount(), 0u);
}

TEST(ObservableValueTest, ObserversMayEndObservationsAndSetTheValueWhileBeingTold) {
    ObservableValue<int> value(0);
    std::vector<std::string> heard;
    ObservationToken second;
    // The first observer ends the second's observation and corrects 1 to 2: the second never
    // hears 1, and everyone hears 2 exactly once.
    auto first = value.observe([&](int v) {
        heard.push_back("first " + std::to_string(v));
        if (v == 1) {
            second.cancel();
            value = 2;
        }
    });
    second = value.observe([&](int v) { heard.push_back("second " + std::to_string(v)); });
    auto third = value.observe([&](int v) { heard.push_back("third " + std::to_string(v)); });
    value = 1;
    // Setting 2 inside the first observer starts a nested round, which reaches first and third.
    // When the outer round for 1 resumes, third must get neither the outdated 1 nor a second 2.
    EXPECT_EQ(heard, (std::vector<std::string>{"first 1", "first 2", "third 2"}));
}

TEST(ObservableValueTest, TokenOutlivesTheValue) {
    ObservationToken token;
    {
        ObservableValue<int> value(0);
        token = value.observe([](int) {});
    }
    token.cancel();   // must not touch the destroyed value
    EXPECT_FALSE(token.isActive());
}

TEST(ObservableValueTest, StreamYieldsCurrentValueThenCoalescedChangesAndEndsWithTheValue) {
    auto value = std::make_unique<ObservableValue<int>>(1);
    std::vector<int> seen;
    bool finished = false;
    // The coroutine runs up to its first real wait within this call, so 1 is there before events
    // are pumped.
    auto task = collect(value->values(), seen, finished);
    EXPECT_EQ(seen, std::vector<int>{1});   // the current value, at once

    // Several changes within one turn of the event loop reach the consumer as the newest.
    *value = 2;
    *value = 3;
    *value = 4;
    EXPECT_EQ(seen, std::vector<int>{1});   // never resumed inside set()
    pumpEvents();
    EXPECT_EQ(seen, (std::vector<int>{1, 4}));

    // A change there and back again before the consumer runs is no change to it.
    *value = 5;
    *value = 4;
    // What counts is the last value delivered: the consumer had 4, and finds 4 again when it runs.
    pumpEvents();
    EXPECT_EQ(seen, (std::vector<int>{1, 4}));
    EXPECT_FALSE(finished);

    *value = 6;
    pumpEvents();
    EXPECT_EQ(seen, (std::vector<int>{1, 4, 6}));

    value.reset();
    pumpEvents();
    EXPECT_TRUE(finished);
}

TEST(ObservableValueTest, StreamsAreIndependentAndAnIdleStreamKeepsOnlyTheNewest) {
    auto value = std::make_unique<ObservableValue<int>>(0);
    std::vector<int> a, b;
    bool aFinished = false, bFinished = false;
    auto taskA = collect(value->values(), a, aFinished);
    *value = 1;
    pumpEvents();
    // This stream starts while the value is 1, so it never sees the 0 that the first one began
    // with.
    auto taskB = collect(value->values(), b, bFinished);
    *value = 2;
    pumpEvents();
    EXPECT_EQ(a, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(b, (std::vector<int>{1, 2}));

    // Nobody awaits this stream yet. It was made at 2, and by the time it is read both 2 and 3
    // have been replaced by 7.
    auto idle = value->values();
    *value = 3;
    *value = 7;
    pumpEvents();
    std::vector<int> late;
    bool lateFinished = false;
    auto taskLate = collect(std::move(idle), late, lateFinished);
    EXPECT_EQ(late, std::vector<int>{7});

    // All three consumers are waiting in next() here, and each must be woken to finish.
    value.reset();
    pumpEvents();
    EXPECT_TRUE(aFinished && bFinished && lateFinished);
}
