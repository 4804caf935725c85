#pragma once
// A second, preview-only consumer of a camera for the settings window's camera pane: shows the
// chosen camera without touching the live camera, records nothing, and hands the newest
// picture to the pane on the GUI thread. A node streams to one consumer, so a camera that the
// live camera already streams is `cameraUnavailable` here. Runs on its ".camera.preview" queue;
// stop closes the node.

#include "camera/CameraCaptureError.h"
#include "camera/CameraPreviewFrames.h"
#include "camera/CameraReader.h"
#include "platform/camera/CameraBackend.h"
#include "platform/core/Expected.h"
#include "platform/core/SerialQueue.h"

#include <QCoro/QCoroTask>
#include <QSize>

#include <memory>
#include <optional>
#include <string>

namespace norvale {

class CameraPreviewSession {
public:
    using StartResult = platform::Expected<QSize, CameraCaptureError>;

    explicit CameraPreviewSession(std::shared_ptr<platform::CameraBackend> backend);
    ~CameraPreviewSession();
    CameraPreviewSession(const CameraPreviewSession&) = delete;
    CameraPreviewSession& operator=(const CameraPreviewSession&) = delete;

    // The picture size of the camera it now shows.
    QCoro::Task<StartResult> start(std::optional<std::string> deviceID);
    void stop();
    // Completes on the GUI thread once the work queued before it has run: after stop(), the
    // node is closed and another consumer may open it.
    QCoro::Task<> released();
    CameraPreviewFrames& frames() { return m_frames; }
    // For tests: waits until the preview queue has run what was queued before.
    void drain() { m_queue.drain(); }

private:
    StartResult startWork(const std::optional<std::string>& deviceID);
    void stopWork();

    const std::shared_ptr<platform::CameraBackend> m_backend;
    CameraPreviewFrames m_frames;
    std::unique_ptr<CameraReader> m_input;   // on m_queue only
    platform::SerialQueue m_queue;            // last, so it goes first
};

}  // namespace norvale
