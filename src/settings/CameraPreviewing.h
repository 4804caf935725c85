#pragma once
// The settings window's camera preview session as its model uses it: start a camera (none: the
// system's choice) and learn its picture size, stop, and the newest pictures for the pane. Start
// and stop are carried out in call order, so a stop after a start always closes the camera, and
// released() tells when it has. GUI thread.

#include "camera/CameraPreviewSession.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <string>

namespace norvale {

class CameraPreviewing {
public:
    using StartResult = CameraPreviewSession::StartResult;

    virtual ~CameraPreviewing() = default;
    virtual QCoro::Task<StartResult> start(std::optional<std::string> deviceID) = 0;
    virtual void stop() = 0;
    // Completes once what was asked before (a stop among it) has been carried out, so a stop
    // followed by this leaves the camera free for another consumer.
    virtual QCoro::Task<> released() = 0;
    // Where the running preview's pictures arrive; null when there are none to show.
    virtual CameraPreviewFrames* frames() = 0;
};

// The product's preview: a CameraPreviewSession over a camera backend.
class SessionCameraPreviewing final : public CameraPreviewing {
public:
    explicit SessionCameraPreviewing(std::shared_ptr<platform::CameraBackend> backend) : m_session(std::move(backend)) {}
    QCoro::Task<StartResult> start(std::optional<std::string> deviceID) override { return m_session.start(std::move(deviceID)); }
    void stop() override { m_session.stop(); }
    QCoro::Task<> released() override { return m_session.released(); }
    CameraPreviewFrames* frames() override { return &m_session.frames(); }
    CameraPreviewSession& session() { return m_session; }

private:
    CameraPreviewSession m_session;
};

}  // namespace norvale
