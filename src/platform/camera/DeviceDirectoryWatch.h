#pragma once
// Watches a device directory with inotify for entries whose names start with a prefix
// ("video"): files appearing, vanishing or changing their permissions. Changes are reported on
// the watch's own thread; the callback only hands them on (post a notification, hop a queue).

#include <functional>
#include <memory>
#include <string>

namespace norvale::platform {

class NotificationCenter;

class DeviceDirectoryWatch {
public:
    enum class Change { added, removed, permissionsChanged };
    using Callback = std::function<void(Change change, const std::string& name)>;

    // Null when the directory cannot be watched.
    static std::unique_ptr<DeviceDirectoryWatch> start(const std::string& directory, std::string prefix, Callback callback);
    // Posts the capture-devices-changed notification on `center` for every change of a camera
    // node in `directory`.
    static std::unique_ptr<DeviceDirectoryWatch> postingCameraChanges(const std::string& directory, NotificationCenter& center);

    ~DeviceDirectoryWatch();
    DeviceDirectoryWatch(const DeviceDirectoryWatch&) = delete;
    DeviceDirectoryWatch& operator=(const DeviceDirectoryWatch&) = delete;

private:
    struct Private;
    explicit DeviceDirectoryWatch(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

}  // namespace norvale::platform
