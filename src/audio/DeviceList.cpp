/*
 * Runs the two listing functions on a detached thread and brings their results back to the GUI
 * thread, where a changed list replaces the old one and is signalled. A generation number links
 * the steps: refresh and stop both raise it, and publish drops a result that carries an older one.
 * The change notification set up by start leads into the same refresh.
 */
#include "audio/DeviceList.h"

#include "platform/core/CaptureDeviceNotifications.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/core/SerialQueue.h"

#include <thread>

namespace norvale {

DeviceList::DeviceList(ListCameras listCameras, ListMicrophones listMicrophones, platform::NotificationCenter& center, QObject* parent)
    : QObject(parent), m_listCameras(std::move(listCameras)), m_listMicrophones(std::move(listMicrophones)), m_center(center) {}

DeviceList::~DeviceList() = default;

void DeviceList::start() {
    NORVALE_ASSERT_MAIN_THREAD();
    refresh();
    m_observer = std::make_unique<NotificationObserver>(std::vector<QString>{QString::fromLatin1(platform::kCaptureDevicesChangedNotification)},
                                                        nullptr, m_center, [this](const platform::Notification&) { refresh(); });
}

void DeviceList::refresh() {
    NORVALE_ASSERT_MAIN_THREAD();
    const uint64_t generation = ++m_generation;
    // The thread gets copies of the listing functions and a weak pointer instead of `this`, so it
    // may outlive the object.
    std::weak_ptr<DeviceList*> weak = m_self;
    std::thread([weak, generation, listCameras = m_listCameras, listMicrophones = m_listMicrophones] {
        auto cameras = listCameras ? listCameras() : std::vector<CameraDevice>();
        auto microphones = listMicrophones ? listMicrophones() : std::vector<AudioInputDevice>();
        platform::postToMainThread([weak, generation, cameras = std::move(cameras), microphones = std::move(microphones)]() mutable {
            if (auto self = weak.lock()) (*self)->publish(generation, std::move(cameras), std::move(microphones));
        });
    }).detach();
}

void DeviceList::stop() {
    NORVALE_ASSERT_MAIN_THREAD();
    m_observer.reset();
    ++m_generation;   // the listing under way is cancelled
}

void DeviceList::publish(uint64_t generation, std::vector<CameraDevice> cameras, std::vector<AudioInputDevice> microphones) {
    // After two quick refreshes, numbered 1 and 2, the result of 1 is dropped even if it arrives
    // last.
    if (generation != m_generation) return;
    if (cameras != m_cameras) {
        // Stored before the signal, so that a slot reading cameras() sees the new list.
        m_cameras = std::move(cameras);
        emit camerasChanged();
    }
    if (microphones != m_microphones) {
        m_microphones = std::move(microphones);
        emit microphonesChanged();
    }
    // Set by the first listing that gets through, even if both lists are empty.
    if (!m_isLoaded) {
        m_isLoaded = true;
        emit isLoadedChanged();
    }
}

}  // namespace norvale
