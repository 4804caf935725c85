/*
 * Opens one camera, streams it through a CameraReader and feeds the pictures to the preview
 * frames. start, stop and released queue their work; startWork and stopWork run one after another
 * on m_queue, where m_input is used. Pictures take another path: the reader thread offers them
 * straight to m_frames. The reader must therefore be gone before m_frames is, which the destructor
 * and the member order both ensure.
 */
#include "camera/CameraPreviewSession.h"

#include "camera/CameraDevices.h"
#include "camera/CameraFormatCandidate.h"
#include "platform/core/Continuation.h"
#include "platform/core/Logger.h"

#include <algorithm>

namespace norvale {

CameraPreviewSession::CameraPreviewSession(std::shared_ptr<platform::CameraBackend> backend)
    : m_backend(std::move(backend)), m_queue(std::string(platform::kBundleIdentifier) + ".camera.preview") {
    // CameraPreviewFrames mirrors by default; this preview starts unmirrored.
    m_frames.setMirrored(false);
}

CameraPreviewSession::~CameraPreviewSession() {
    // Waits until the reader thread has been joined and the node closed, on the queue that owns
    // them.
    m_queue.sync([this] { m_input.reset(); });
}

QCoro::Task<CameraPreviewSession::StartResult> CameraPreviewSession::start(std::optional<std::string> deviceID) {
    platform::Continuation<StartResult> done;
    m_queue.async([this, deviceID, done] { done.resume(startWork(deviceID)); });
    std::optional<StartResult> result = co_await done;
    if (!result) co_return platform::unexpected(CameraCaptureError::didNotStart());
    co_return std::move(*result);
}

void CameraPreviewSession::stop() {
    m_queue.async([this] { stopWork(); });
}

QCoro::Task<> CameraPreviewSession::released() {
    platform::Continuation<bool> done;
    m_queue.async([done] { done.resume(true); });
    // Also when the session went first: its queue ends after closing the node.
    co_await done;
}

CameraPreviewSession::StartResult CameraPreviewSession::startWork(const std::optional<std::string>& deviceID) {
    NORVALE_ASSERT_ON(m_queue);
    if (m_backend->access() == platform::CameraAccess::denied) return platform::unexpected(CameraCaptureError::notAuthorized());
    std::optional<platform::CameraNode> device;
    if (deviceID) device = captureDevice(*m_backend, *deviceID);
    // An ID that is not found falls back to the system's choice, so the camera shown may differ
    // from the one asked for.
    if (!device) device = systemChosenCamera(*m_backend);
    if (!device) return platform::unexpected(CameraCaptureError::noCamera());
    const QString name = QString::fromStdString(device->name);
    // The open reader is reused for the same camera; another camera replaces it only after its own
    // stream has opened.
    if (!m_input || m_input->node().id != device->id) {
        auto stream = m_backend->open(*device);
        if (!stream) {
            platform::logError(lcCamera(), QStringLiteral("Couldn’t open %1 for the preview: %2")
                                               .arg(platform::privateArg(name), QString::fromStdString(stream.error().detail)));
            if (stream.error().code == platform::CameraDeviceError::Code::notAuthorized)
                return platform::unexpected(CameraCaptureError::notAuthorized());
            return platform::unexpected(CameraCaptureError::cameraUnavailable(name));
        }
        m_input = std::make_unique<CameraReader>(std::move(*stream), *device);
    }
    // A running reader is left alone, so a repeated start just returns the size; one that ended on
    // an error starts again on the node still open.
    if (!m_input->isRunning()) {
        std::vector<CameraFormatCandidate> candidates;
        for (const auto& format : device->formats) candidates.push_back(CameraFormatCandidate::from(format));
        const auto index = chooseCameraFormat(candidates, false);
        // candidates keeps the order of device->formats, so the index fits both. Without a choice
        // the stream's current format is used, with a rate of 0.
        const platform::CameraNodeFormat format = index ? device->formats[*index] : m_input->activeFormat();
        CameraPreviewFrames* frames = &m_frames;
        auto started = m_input->start(
            format, index ? kCameraFrameRate : 0, [frames](const platform::SampleBuffer& frame) { frames->offer(frame.pixelBuffer()); },
            [](const platform::CameraDeviceError& error) {
                // The reader stays in m_input with isRunning already false, until the next start
                // or stop.
                platform::logError(lcCamera(), QStringLiteral("Camera session error %1: %2").arg(error.errorNumber).arg(QString::fromStdString(error.detail)));
            });
        if (!started) {
            platform::logError(lcCamera(), QStringLiteral("Couldn’t open %1 for the preview: %2")
                                               .arg(platform::privateArg(name), QString::fromStdString(started.error().detail)));
            m_input.reset();
            if (started.error().code == platform::CameraDeviceError::Code::busy ||
                started.error().code == platform::CameraDeviceError::Code::disconnected)
                return platform::unexpected(CameraCaptureError::cameraUnavailable(name));
            return platform::unexpected(CameraCaptureError::didNotStart());
        }
    }
    platform::logInfo(lcCamera(), QStringLiteral("Settings camera preview started"));
    // The size reported is what the stream uses now, not what was requested.
    const platform::CameraNodeFormat active = m_input->activeFormat();
    return QSize(active.width, active.height);
}

void CameraPreviewSession::stopWork() {
    NORVALE_ASSERT_ON(m_queue);
    if (!m_input) return;
    // Read first, because the reset destroys the reader; one that had already failed is closed
    // without the log line.
    const bool wasRunning = m_input->isRunning();
    m_input.reset();   // the node closes: the pane never keeps the camera busy
    if (wasRunning) platform::logInfo(lcCamera(), QStringLiteral("Settings camera preview stopped"));
}

}  // namespace norvale
