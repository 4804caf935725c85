#pragma once
// The cameras and microphones connected now, for the settings window's device pickers: listed
// off the GUI thread, published on it, and listed again whenever capture devices come or go
// while started. Only the newest listing publishes; equal lists tell no observer. Independent of
// the lists the live inputs keep. GUI thread only.

#include "audio/AudioInputDevice.h"
#include "platform/core/NotificationCenter.h"
#include "session/CameraDevice.h"
#include "session/NotificationObserver.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace norvale {

class DeviceList final : public QObject {
    Q_OBJECT
public:
    using ListCameras = std::function<std::vector<CameraDevice>()>;
    using ListMicrophones = std::function<std::vector<AudioInputDevice>()>;

    // The listings run on a thread of their own and may wait for the device system.
    DeviceList(ListCameras listCameras, ListMicrophones listMicrophones,
               platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter(), QObject* parent = nullptr);
    ~DeviceList() override;

    const std::vector<CameraDevice>& cameras() const { return m_cameras; }
    const std::vector<AudioInputDevice>& microphones() const { return m_microphones; }
    bool isLoaded() const { return m_isLoaded; }

    void start();
    void refresh();
    // Ends following devices; a listing under way publishes nothing. The lists stay.
    void stop();

signals:
    void camerasChanged();
    void microphonesChanged();
    void isLoadedChanged();

private:
    void publish(uint64_t generation, std::vector<CameraDevice> cameras, std::vector<AudioInputDevice> microphones);

    const ListCameras m_listCameras;
    const ListMicrophones m_listMicrophones;
    platform::NotificationCenter& m_center;   // not owned; outlives this
    std::vector<CameraDevice> m_cameras;
    std::vector<AudioInputDevice> m_microphones;
    bool m_isLoaded = false;
    std::unique_ptr<NotificationObserver> m_observer;
    uint64_t m_generation = 0;   // a listing publishes only while it is the newest
    // Lets listings that finish after this object is gone drop their lists.
    const std::shared_ptr<DeviceList*> m_self = std::make_shared<DeviceList*>(this);
};

}  // namespace norvale
