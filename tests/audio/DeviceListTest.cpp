// The settings window's device lists: only the newest listing publishes, a stopped list hears
// nothing more, and listing the same devices again tells no observer.

#include "audio/DeviceList.h"
#include "platform/core/CaptureDeviceNotifications.h"
#include "support/EventLoop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace norvale;
using norvale::testing::pumpUntil;

namespace {

// Listings the test answers: each call takes the next scripted list, and a held call waits
// until the test lets it go. Shared with listing threads.
struct Script {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<CameraDevice>> answers;
    bool holdFirst = false;
    int calls = 0;
    int finished = 0;

    std::vector<CameraDevice> next() {
        std::unique_lock lock(mutex);
        const int call = calls++;
        if (call == 0) changed.wait(lock, [&] { return !holdFirst; });
        return answers[std::min<size_t>(static_cast<size_t>(call), answers.size() - 1)];
    }
    void finishListing() {
        std::lock_guard lock(mutex);
        ++finished;
        changed.notify_all();
    }
    void release() {
        std::lock_guard lock(mutex);
        holdFirst = false;
        changed.notify_all();
    }
    int finishedCount() {
        std::lock_guard lock(mutex);
        return finished;
    }
    int callCount() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

const CameraDevice kFront{"front", "Front Camera", false};
const CameraDevice kDesk{"desk", "Desk Camera", false};

struct Fixture {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    platform::NotificationCenter center;
    // A listing ends with its microphones, right before its result is posted to this thread.
    DeviceList list{[s = script] { return s->next(); }, [s = script] { s->finishListing(); return std::vector<AudioInputDevice>(); }, center};
    int cameraSignals = 0;
    int loadedSignals = 0;
    Fixture() {
        QObject::connect(&list, &DeviceList::camerasChanged, [this] { ++cameraSignals; });
        QObject::connect(&list, &DeviceList::isLoadedChanged, [this] { ++loadedSignals; });
    }
    // Lets every listing thread end and its result arrive.
    void settle(int listings) {
        pumpUntil([&] { return script->finishedCount() >= listings; });
        // The result is posted once the listing thread returns: give it time to arrive even on a
        // loaded machine, where a fixed number of event-loop turns was not always enough.
        QDeadlineTimer arrival(std::chrono::milliseconds(300));
        while (!arrival.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

}  // namespace

TEST(DeviceListTest, OnlyTheNewestListingPublishes) {
    Fixture f;
    f.script->answers = {{kFront}, {kDesk}};
    f.script->holdFirst = true;
    f.list.refresh();
    ASSERT_TRUE(pumpUntil([&] { return f.script->callCount() == 1; }));   // the first listing is held
    f.list.refresh();
    f.settle(1);   // the second listing answered
    f.script->release();
    f.settle(2);
    EXPECT_EQ(f.list.cameras(), std::vector<CameraDevice>{kDesk});
    EXPECT_EQ(f.cameraSignals, 1);
    EXPECT_TRUE(f.list.isLoaded());
}

TEST(DeviceListTest, StoppedListPublishesNothingAndIgnoresDeviceChanges) {
    Fixture f;
    f.script->answers = {{kFront}};
    f.script->holdFirst = true;
    f.list.start();
    f.list.stop();
    f.script->release();
    f.settle(1);
    EXPECT_TRUE(f.list.cameras().empty());
    EXPECT_FALSE(f.list.isLoaded());
    f.center.post(QString::fromLatin1(platform::kCaptureDevicesChangedNotification));
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    std::lock_guard lock(f.script->mutex);
    EXPECT_EQ(f.script->calls, 1);
}

TEST(DeviceListTest, DeviceChangesListAgainAndEqualListsTellNoOne) {
    Fixture f;
    f.script->answers = {{kFront}, {kFront}, {kFront, kDesk}};
    f.list.start();
    f.settle(1);
    EXPECT_EQ(f.cameraSignals, 1);
    f.center.post(QString::fromLatin1(platform::kCaptureDevicesChangedNotification));
    f.settle(2);
    EXPECT_EQ(f.cameraSignals, 1);   // the same cameras
    f.center.post(QString::fromLatin1(platform::kCaptureDevicesChangedNotification));
    f.settle(3);
    EXPECT_EQ(f.list.cameras(), (std::vector<CameraDevice>{kFront, kDesk}));
    EXPECT_EQ(f.cameraSignals, 2);
    EXPECT_EQ(f.loadedSignals, 1);
    f.list.stop();
}
