/*
 * Checks that an observer hands notifications to its handler on the main thread, filtered by name
 * and sender, until it is destroyed. Posts from the main thread arrive at once; posts from another
 * thread are queued and need drainEvents before they can be seen. The tests use that gap to
 * destroy the observer, or the center as well, while a delivery is still waiting.
 */
#include "session/NotificationObserver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <memory>
#include <thread>

using namespace norvale;
using platform::Notification;
using platform::NotificationCenter;

namespace {

// Joining means the post has finished on return, so only its queued delivery is still open and the
// captured references stay valid.
void postFromAnotherThread(NotificationCenter& center, const QString& name, const void* object = nullptr) {
    std::thread([&] { center.post(name, object); }).join();
}

// Runs the GUI thread's queued work until nothing more arrives.
void drainEvents() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

struct Received {
    std::vector<QString> names;
    // Starts true and is combined with &=, so a single delivery on the wrong thread leaves it
    // false for good.
    bool allOnMainThread = true;
};

// The handler keeps a reference to received, which must therefore outlive the observer; the tests
// declare it first.
std::unique_ptr<NotificationObserver> observe(NotificationCenter& center, Received& received,
                                              std::vector<QString> names, const void* object = nullptr) {
    return std::make_unique<NotificationObserver>(names, object, center, [&received](const Notification& n) {
        received.allOnMainThread &= QThread::currentThread() == QCoreApplication::instance()->thread();
        received.names.push_back(n.name);
    });
}

}  // namespace

TEST(NotificationObserverTest, DeliversEitherNameOnTheMainThreadUntilDropped) {
    NotificationCenter center;
    Received received;
    auto observer = observe(center, received, {"spaceChanged", "screensChanged"});
    // One observer registers once per name, hence two.
    EXPECT_EQ(center.observerCount(), 2u);

    postFromAnotherThread(center, "spaceChanged");
    center.post("screensChanged");
    center.post("somethingElse");
    drainEvents();
    // The order is the reverse of posting: the main thread's post ran directly, while the earlier
    // one waited in the queue.
    EXPECT_EQ(received.names, (std::vector<QString>{"screensChanged", "spaceChanged"}));
    EXPECT_TRUE(received.allOnMainThread);

    // A delivery already queued when the owner lets go never arrives.
    postFromAnotherThread(center, "spaceChanged");
    observer.reset();
    EXPECT_EQ(center.observerCount(), 0u);
    center.post("screensChanged");
    drainEvents();
    EXPECT_EQ(received.names.size(), 2u);
}

TEST(NotificationObserverTest, FiltersBySenderAndObservesNothingWithoutNames) {
    NotificationCenter center;
    // Only the addresses matter, as the identity of a sender; the values are not used.
    int sender = 0, other = 0;
    Received fromSender, fromAnyone, none;
    auto a = observe(center, fromSender, {"changed"}, &sender);
    auto b = observe(center, fromAnyone, {"changed"});
    auto c = observe(center, none, {});
    EXPECT_EQ(center.observerCount(), 2u);

    center.post("changed", &sender);
    center.post("changed", &other);
    center.post("changed");
    // A post without a sender does not match an observer that asks for one. Nothing needs
    // draining, as these posts come from the main thread.
    EXPECT_EQ(fromSender.names.size(), 1u);
    EXPECT_EQ(fromAnyone.names.size(), 3u);
    EXPECT_TRUE(none.names.empty());
}

TEST(NotificationObserverTest, QueuedDeliveryToADestroyedCenterIsDropped) {
    Received received;
    {
        NotificationCenter center;
        auto observer = observe(center, received, {"changed"});
        postFromAnotherThread(center, "changed");
        // The observer goes first and the center at the closing brace, so the queued delivery
        // finds neither when the events run.
        observer.reset();
    }
    drainEvents();
    EXPECT_TRUE(received.names.empty());
}
