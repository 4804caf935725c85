/*
 * Runs one thread that sleeps in poll on two descriptors: an inotify instance for the directory
 * and an eventfd that serves as the stop signal. The start function fills a Private and launches
 * the thread last, once nothing more can fail in the setup of the descriptors. Destroying the
 * watch wakes the thread, joins it and then closes both. Callbacks run on that thread, so a
 * callback must not destroy its own watch, which would make the thread join itself.
 */
#include "platform/camera/DeviceDirectoryWatch.h"

#include "platform/core/CaptureDeviceNotifications.h"
#include "platform/core/NotificationCenter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

namespace norvale::platform {

struct DeviceDirectoryWatch::Private {
    int inotifyFd = -1;
    int stopFd = -1;
    std::string prefix;
    Callback callback;
    std::thread thread;

    // The descriptors are closed after the join because the thread polls them until it returns.
    // When start gave up early there is no thread, and only what was opened is closed.
    ~Private() {
        if (thread.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(stopFd, &one, sizeof one);
            thread.join();
        }
        if (inotifyFd >= 0) ::close(inotifyFd);
        if (stopFd >= 0) ::close(stopFd);
    }

    void run() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Stop is checked before reading, so changes still queued at shutdown are not
            // reported.
            if (fds[1].revents) return;
            const ssize_t length = ::read(inotifyFd, buffer, sizeof buffer);
            if (length <= 0) {
                if (length < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                return;
            }
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                // Records vary in length: len counts the name with its zero padding, so it gives
                // the step to the next record.
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len == 0) continue;
                const std::string name(event->name);
                if (name.rfind(prefix, 0) != 0) continue;
                if (event->mask & (IN_CREATE | IN_MOVED_TO)) callback(Change::added, name);
                else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) callback(Change::removed, name);
                else if (event->mask & IN_ATTRIB) callback(Change::permissionsChanged, name);
            }
        }
    }
};

DeviceDirectoryWatch::DeviceDirectoryWatch(std::unique_ptr<Private> d) : d(std::move(d)) {}
DeviceDirectoryWatch::~DeviceDirectoryWatch() = default;

std::unique_ptr<DeviceDirectoryWatch> DeviceDirectoryWatch::start(const std::string& directory, std::string prefix, Callback callback) {
    auto d = std::make_unique<Private>();
    d->prefix = std::move(prefix);
    d->callback = std::move(callback);
    d->inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    d->stopFd = eventfd(0, EFD_CLOEXEC);
    if (d->inotifyFd < 0 || d->stopFd < 0) return nullptr;
    if (inotify_add_watch(d->inotifyFd, directory.c_str(), IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM) < 0)
        return nullptr;
    // The Private stays at its heap address when the unique_ptr moves, so the thread's pointer
    // remains valid.
    Private* raw = d.get();
    d->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<DeviceDirectoryWatch>(new DeviceDirectoryWatch(std::move(d)));
}

std::unique_ptr<DeviceDirectoryWatch> DeviceDirectoryWatch::postingCameraChanges(const std::string& directory, NotificationCenter& center) {
    // The center is held by reference and must outlive the watch.
    return start(directory, "video", [&center](Change, const std::string&) {
        center.post(QString::fromLatin1(kCaptureDevicesChangedNotification));
    });
}

}  // namespace norvale::platform
