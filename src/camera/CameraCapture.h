#pragma once
// The live camera for the whole run of the application: opens the camera the user chose (or
// the system's choice, the first capture node), picks a 30 fps format by a fixed preference,
// streams it through a reader into the frame receiver and the previews, and follows
// disconnections, runtime errors (restarted at most once per 10 s on the scheduler's clock) and
// the coming and going of nodes. Everything runs on its ".camera.session" queue; start() and
// stop() never block the GUI thread. A stopped camera holds no node open: stop turns streaming
// off, frees the buffers and closes the node, and the next start opens it again.

#include "camera/CameraCapturing.h"
#include "camera/CameraFrameReceiver.h"
#include "camera/CameraPreviewFrames.h"
#include "camera/CameraReader.h"
#include "platform/camera/CameraBackend.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Scheduler.h"
#include "platform/core/SerialQueue.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace norvale {

class CameraCapture final : public CameraCapturing {
public:
    static constexpr int64_t kRestartIntervalNs = 10 * platform::kNsPerSecond;

    // `scheduler` times the restart limit and `center` tells of capture device changes; both
    // outlive the camera. GUI thread.
    CameraCapture(std::shared_ptr<platform::CameraBackend> backend, platform::Scheduler& scheduler,
                  platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());
    ~CameraCapture() override;
    CameraCapture(const CameraCapture&) = delete;
    CameraCapture& operator=(const CameraCapture&) = delete;

    platform::EventChannel<CameraCaptureEvent> events() const override { return m_events; }
    platform::EventChannel<Dimensions> dimensionChanges() const { return m_dimensionChanges; }
    QCoro::Task<StartResult> start(std::optional<std::string> deviceID, bool centerStage) override;
    void stop() override;
    void setPreviewMirrored(bool mirrored) { m_preview.setMirrored(mirrored); }

    CameraFrameReceiver& frames() { return m_receiver; }
    CameraPreviewFrames& preview() { return m_preview; }
    std::optional<Dimensions> activeDimensions() const override;
    void setSink(std::shared_ptr<CameraRecordingSink> sink) override { m_receiver.setSink(std::move(sink)); }

    // For tests and teardown: waits until the session queue has run what was queued before.
    void drain() { m_sessionQueue.drain(); }
    // Whether frames are streaming now; waits for the session queue.
    bool isStreaming();
    // The unique ID of the camera in use when the caller chose it; waits for the session queue.
    std::optional<std::string> manualDeviceID();

private:
    StartResult startWork(const std::optional<std::string>& deviceID, bool centerStage);
    void stopWork();
    StartResult configure(const platform::CameraNode& node);
    void reconfigure(const platform::CameraNode& node);
    void reportFormat(int32_t width, int32_t height);
    void reportDevice(const std::optional<platform::CameraNode>& node, bool force);
    void handleReaderError(uint64_t generation, const platform::CameraDeviceError& error);
    void disconnection(const std::string& uniqueID);
    void runtimeError(int code, const QString& message);
    void giveUp(const QString& message);
    void devicesChanged();
    bool isRunning() const { return m_input && m_input->isRunning(); }

    const std::shared_ptr<platform::CameraBackend> m_backend;
    platform::Scheduler& m_scheduler;            // not owned; outlives this
    platform::NotificationCenter& m_center;      // not owned; outlives this
    platform::NotificationCenter::Token m_devicesToken = 0;
    static constexpr size_t kEventBound = 16;
    // A reader that falls behind loses the oldest events and all but the newest dimensions.
    const platform::EventChannel<CameraCaptureEvent> m_events = platform::EventChannel<CameraCaptureEvent>::bounded(kEventBound);
    const platform::EventChannel<Dimensions> m_dimensionChanges = platform::EventChannel<Dimensions>::bounded(1);
    CameraFrameReceiver m_receiver;
    CameraPreviewFrames m_preview;
    mutable std::mutex m_dimensionsMutex;
    std::optional<Dimensions> m_activeDimensions;   // guarded by m_dimensionsMutex
    // Frames on their way to the receiver; past a few, new ones are discarded as late.
    const std::shared_ptr<std::atomic<int>> m_pendingFrames = std::make_shared<std::atomic<int>>(0);

    // On the session queue only:
    std::unique_ptr<CameraReader> m_input;
    uint64_t m_readerGeneration = 0;
    std::optional<std::string> m_manualDeviceID;
    bool m_centerStage = false;
    bool m_wantsRunning = false;
    std::optional<std::string> m_reportedDeviceID;
    std::optional<int64_t> m_lastRestartNs;

    // Last, so it goes first: its queued work still finds every field above.
    platform::SerialQueue m_sessionQueue;
};

}  // namespace norvale
