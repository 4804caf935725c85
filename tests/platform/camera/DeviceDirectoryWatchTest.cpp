// The inotify watch of a device directory, on a temporary directory: camera node names coming,
// changing permissions and going are reported once each; other names are not.

#include "platform/camera/DeviceDirectoryWatch.h"
#include "platform/core/CaptureDeviceNotifications.h"
#include "platform/core/NotificationCenter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

using namespace norvale::platform;

namespace {

// Collects the watch's reports for the test. The test blocks in waitFor without running an event
// loop, so reports have to arrive on another thread; the mutex guards the list between the two.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<DeviceDirectoryWatch::Change, std::string>> changes;

    void add(DeviceDirectoryWatch::Change c, const std::string& name) {
        std::lock_guard lock(mutex);
        changes.emplace_back(c, name);
        changed.notify_all();
    }
    // Waits (bounded only against a hung test) until `count` changes have arrived.
    std::vector<std::pair<DeviceDirectoryWatch::Change, std::string>> waitFor(size_t count) {
        std::unique_lock lock(mutex);
        // A timeout also ends the wait and returns whatever has arrived, so the caller must check
        // the size itself.
        changed.wait_for(lock, std::chrono::minutes(1), [&] { return changes.size() >= count; });
        return changes;
    }
};

}  // namespace

TEST(DeviceDirectoryWatchTest, ReportsOneAdditionAndOneRemovalOfANode) {
    QTemporaryDir dir;
    Recorder recorder;
    // The callback refers to the recorder, which is declared before the watch and so destroyed
    // after it.
    auto watch = DeviceDirectoryWatch::start(dir.path().toStdString(), "video",
                                             [&](DeviceDirectoryWatch::Change c, const std::string& n) { recorder.add(c, n); });
    ASSERT_NE(watch, nullptr);
    const std::filesystem::path root = dir.path().toStdString();

    std::ofstream(root / "audio0").put('x');   // not a camera node: ignored
    // The stream is a temporary, so the file is written and closed before the next statement
    // changes its permissions.
    std::ofstream(root / "video4").put('x');
    std::filesystem::permissions(root / "video4", std::filesystem::perms::owner_read);
    // Removed before video4, so a wrong report of this name would come ahead of video4's removal.
    std::filesystem::remove(root / "audio0");
    std::filesystem::remove(root / "video4");

    // Three is the least a right run gives: added, permissions changed, removed.
    const auto changes = recorder.waitFor(3);
    ASSERT_GE(changes.size(), 3u);
    // Writing the file may add modification events; only these kinds and names come through.
    using C = DeviceDirectoryWatch::Change;
    int added = 0, removed = 0, permissions = 0;
    for (const auto& [change, name] : changes) {
        EXPECT_EQ(name, "video4");
        added += change == C::added;
        removed += change == C::removed;
        permissions += change == C::permissionsChanged;
    }
    EXPECT_EQ(added, 1);
    EXPECT_EQ(removed, 1);
    EXPECT_GE(permissions, 1);
    EXPECT_EQ(changes.front().first, C::added);
    EXPECT_EQ(changes.back().first, C::removed);
}

TEST(DeviceDirectoryWatchTest, PostsCaptureDevicesChanged) {
    QTemporaryDir dir;
    NotificationCenter center;
    int posted = 0;
    center.addObserver(QString::fromLatin1(kCaptureDevicesChangedNotification), nullptr, [&](const Notification&) { ++posted; });
    auto watch = DeviceDirectoryWatch::postingCameraChanges(dir.path().toStdString(), center);
    ASSERT_NE(watch, nullptr);
    // A directory will do, since the name is what marks a node here, and creating one involves no
    // later write that could bring further events.
    std::filesystem::create_directory(std::filesystem::path(dir.path().toStdString()) / "video9");

    // Events are processed in turns of at most 5 ms. The limit turns a missing notification into a
    // failed check instead of a hung test.
    QDeadlineTimer bound(std::chrono::minutes(1));
    while (posted == 0 && !bound.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(posted, 1);
}

TEST(DeviceDirectoryWatchTest, MissingDirectoryCannotBeWatched) {
    // A directory that can't be watched gives a null pointer, which is why the other tests check
    // theirs before going on.
    EXPECT_EQ(DeviceDirectoryWatch::start("/nonexistent/devices", "video", [](auto, const auto&) {}), nullptr);
}
