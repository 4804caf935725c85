/*
 * Runs the live camera as a state machine on one serial session queue. start() and stop() post
 * work there; startWork picks a node, and configure opens it, picks a format and starts the
 * reader. Frames then go from the reader to the preview and, through the receiver's own queue, to
 * the sink. Reader errors and device notifications are posted back to the session queue, where
 * they can lead to another camera, a restart or giving up. m_wantsRunning says a camera is wanted
 * and m_input holds the open one; the two can differ, as after a disconnection with no
 * replacement.
 */
#include "camera/CameraCapture.h"

#include "camera/CameraDevices.h"
#include "camera/CameraFormatCandidate.h"
#include "platform/core/CaptureDeviceNotifications.h"
#include "platform/core/Continuation.h"
#include "platform/core/Logger.h"

#include <algorithm>
#include <cstring>

namespace norvale {

namespace {

// Counts frames queued or being delivered: with three outstanding, the next is still offered to
// the preview but reported as dropped to the receiver.
constexpr int kMaxPendingFrames = 3;

QString nodeName(const platform::CameraNode& node) { return platform::privateArg(node.name); }

// The text a user sees for a failure of a streaming node.
QString userMessage(const platform::CameraDeviceError& error) {
    // strerror's text is in the locale's encoding. An error number of 0 carries no system text, so
    // the general message below stands in.
    if (error.errorNumber != 0) return QString::fromLocal8Bit(std::strerror(error.errorNumber));
    return description(CameraCaptureError::didNotStart());
}

// Busy and disconnected both name the camera, since the user can act on that one device; other
// failures to stream become didNotStart.
CameraCaptureError startError(const platform::CameraDeviceError& error, const platform::CameraNode& node) {
    using Code = platform::CameraDeviceError::Code;
    switch (error.code) {
    case Code::notAuthorized: return CameraCaptureError::notAuthorized();
    case Code::busy:
    case Code::disconnected: return CameraCaptureError::cameraUnavailable(QString::fromStdString(node.name));
    default: return CameraCaptureError::didNotStart();
    }
}

}  // namespace

CameraCapture::CameraCapture(std::shared_ptr<platform::CameraBackend> backend, platform::Scheduler& scheduler,
                             platform::NotificationCenter& center)
    : m_backend(std::move(backend)), m_scheduler(scheduler), m_center(center),
      m_sessionQueue(std::string(platform::kBundleIdentifier) + ".camera.session") {
    // The handler only posts, because devicesChanged reads fields that belong to the session
    // queue.
    m_devicesToken = m_center.addObserver(QString::fromLatin1(platform::kCaptureDevicesChangedNotification), nullptr,
                                          [this](const platform::Notification&) { m_sessionQueue.async([this] { devicesChanged(); }); });
}

// The order matters. Notifications stop first, then the reader goes on the session queue, then the
// frames it had queued are drained, since they hold a raw pointer to m_receiver. The channels
// finish after that.
CameraCapture::~CameraCapture() {
    m_center.removeObserver(m_devicesToken);
    m_sessionQueue.sync([this] {
        m_wantsRunning = false;
        m_input.reset();
    });
    m_receiver.queue().drain();
    m_events.finish();
    m_dimensionChanges.finish();
}

QCoro::Task<CameraCapturing::StartResult> CameraCapture::start(std::optional<std::string> deviceID, bool centerStage) {
    platform::Continuation<StartResult> done;
    // The arguments are captured by value: the work runs later, while the coroutine is suspended.
    m_sessionQueue.async([this, deviceID, centerStage, done] { done.resume(startWork(deviceID, centerStage)); });
    std::optional<StartResult> result = co_await done;
    // A continuation that yields no value counts as a failed start.
    if (!result) co_return platform::unexpected(CameraCaptureError::didNotStart());
    co_return std::move(*result);
}

void CameraCapture::stop() {
    m_sessionQueue.async([this] { stopWork(); });
}

// Uses a mutex, not the session queue, so a reader need not wait while a camera opens. Stopping
// doesn't clear the value: the last format's size stays readable.
std::optional<RecordingCamera::Dimensions> CameraCapture::activeDimensions() const {
    std::lock_guard lock(m_dimensionsMutex);
    return m_activeDimensions;
}

// Asks on the session queue, because m_input is replaced and reset there.
bool CameraCapture::isStreaming() {
    bool running = false;
    m_sessionQueue.sync([&] { running = isRunning(); });
    return running;
}

// Empty when the system's choice is in use, also when the ID asked for wasn't connected and
// startWork fell back.
std::optional<std::string> CameraCapture::manualDeviceID() {
    std::optional<std::string> id;
    m_sessionQueue.sync([&] { id = m_manualDeviceID; });
    return id;
}

CameraCapturing::StartResult CameraCapture::startWork(const std::optional<std::string>& deviceID, bool centerStage) {
    NORVALE_ASSERT_ON(m_sessionQueue);
    if (m_backend->access() == platform::CameraAccess::denied) return platform::unexpected(CameraCaptureError::notAuthorized());
    // There is no centring effect here: the wish is kept and changes nothing.
    m_centerStage = centerStage;
    std::optional<platform::CameraNode> device;
    if (deviceID) {
        device = captureDevice(*m_backend, *deviceID);
        if (!device) platform::logInfo(lcCamera(), QStringLiteral("The chosen camera isn’t connected; using the system’s choice"));
    }
    const bool chosen = device.has_value();
    if (!device) device = systemChosenCamera(*m_backend);
    if (!device) return platform::unexpected(CameraCaptureError::noCamera());
    m_wantsRunning = true;
    // A start by the caller gets a fresh allowance: an error soon after it isn't held against an
    // earlier restart.
    m_lastRestartNs.reset();
    StartResult configured = configure(*device);
    if (!configured) {
        // If opening the new node failed, the previous camera may still be streaming and stays
        // wanted. If the new stream failed to start, configure has dropped the input and this
        // becomes false.
        m_wantsRunning = isRunning();
        return configured;
    }
    // Set only on success. None lets devicesChanged follow the system's choice; an ID pins the
    // camera.
    m_manualDeviceID = chosen ? std::optional<std::string>(device->id) : std::nullopt;
    return {};
}

void CameraCapture::stopWork() {
    NORVALE_ASSERT_ON(m_sessionQueue);
    m_wantsRunning = false;
    // Forgotten so that the next start announces its camera even if it is the same one.
    m_reportedDeviceID.reset();
    if (!m_input) return;
    // Read before the reset, since isRunning() is false without an input.
    const bool wasRunning = isRunning();
    // Streaming off, buffers freed, node closed: an idle application never holds the camera.
    m_input.reset();
    if (wasRunning) platform::logInfo(lcCamera(), QStringLiteral("Camera stopped"));
}

// Reuses what it can: the same node ID keeps the open reader, and a reader that is already running
// keeps its format and isn't restarted. Starting the camera in use again therefore only reaches
// reportDevice, which stays silent for an unchanged ID.
CameraCapturing::StartResult CameraCapture::configure(const platform::CameraNode& node) {
    NORVALE_ASSERT_ON(m_sessionQueue);
    if (!m_input || m_input->node().id != node.id) {
        // Opened into a local first, so a failure leaves the previous reader and its stream
        // untouched.
        auto stream = m_backend->open(node);
        if (!stream) {
            platform::logError(lcCamera(), QStringLiteral("Couldn’t open %1: %2").arg(nodeName(node), QString::fromStdString(stream.error().detail)));
            if (stream.error().code == platform::CameraDeviceError::Code::notAuthorized)
                return platform::unexpected(CameraCaptureError::notAuthorized());
            return platform::unexpected(CameraCaptureError::cameraUnavailable(QString::fromStdString(node.name)));
        }
        m_input = std::make_unique<CameraReader>(std::move(*stream), node);   // the old node closes
    }
    if (!isRunning()) {
        std::vector<CameraFormatCandidate> candidates;
        // One candidate per format in the same order, so the chosen index fits node.formats too.
        for (const auto& format : node.formats) candidates.push_back(CameraFormatCandidate::from(format));
        platform::CameraNodeFormat format;
        double framesPerSecond = 0;
        if (auto index = chooseCameraFormat(candidates, false)) {
            format = node.formats[*index];
            const auto range = thirtyFrameRateRange(candidates[*index], false);
            // The range test has a little slack, so 30 may lie just outside: a range of 15 to
            // 29.995 gives 29.995 here.
            framesPerSecond = range ? std::clamp(kCameraFrameRate, range->minimum, range->maximum) : kCameraFrameRate;
        } else {
            platform::logError(lcCamera(), QStringLiteral("%1 has no 30 fps format; using its default").arg(nodeName(node)));
            format = m_input->activeFormat();
        }
        // Each start gets a new number, also on the same reader, so handleReaderError can tell a
        // queued error of an earlier stream from one of this stream.
        const uint64_t generation = ++m_readerGeneration;
        CameraFrameReceiver* receiver = &m_receiver;
        CameraPreviewFrames* preview = &m_preview;
        auto pending = m_pendingFrames;
        auto started = m_input->start(
            format, framesPerSecond,
            [receiver, preview, pending](const platform::SampleBuffer& frame) {
                preview->offer(frame.pixelBuffer());
                if (pending->load() >= kMaxPendingFrames) {
                    receiver->frameDropped();
                    return;
                }
                // Raised before queueing and lowered only after delivery, so the count covers
                // waiting frames and the one in the sink's hands.
                pending->fetch_add(1);
                receiver->queue().async([receiver, pending, frame] {
                    receiver->deliver(frame);
                    pending->fetch_sub(1);
                });
            },
            [this, generation](const platform::CameraDeviceError& error) {
                // Posted rather than handled in the callback, because handling may destroy the
                // reader that is calling.
                m_sessionQueue.async([this, generation, error] { handleReaderError(generation, error); });
            });
        if (!started) {
            platform::logError(lcCamera(), QStringLiteral("Couldn’t start %1: %2").arg(nodeName(node), QString::fromStdString(started.error().detail)));
            // A node that can't stream is let go, which also makes isRunning() false for
            // startWork.
            m_input.reset();
            return platform::unexpected(startError(started.error(), node));
        }
        reportFormat(format.width, format.height);
    }
    m_receiver.setSourceClockIsHostClock(true);
    reportDevice(node, false);
    return {};
}

// For moves that no caller awaits: a failure goes out as an event instead of a result.
void CameraCapture::reconfigure(const platform::CameraNode& node) {
    StartResult result = configure(node);
    if (result) return;
    platform::logError(lcCamera(), QStringLiteral("Couldn’t set up %1: %2").arg(nodeName(node), description(result.error())));
    m_events.send(CameraCaptureEvent::failed(description(result.error())));
}

void CameraCapture::reportFormat(int32_t width, int32_t height) {
    bool changed;
    {
        std::lock_guard lock(m_dimensionsMutex);
        const Dimensions dims{width, height};
        // The first format always differs from the empty optional. A restart at the same 1920×1080
        // sends nothing.
        changed = m_activeDimensions != dims;
        m_activeDimensions = dims;
    }
    platform::logInfo(lcCamera(), QStringLiteral("Camera format %1×%2").arg(width).arg(height));
    if (changed) m_dimensionChanges.send({width, height});
}

// Announces a camera once per change of ID; `force` repeats it for the same ID, as after a
// restart.
void CameraCapture::reportDevice(const std::optional<platform::CameraNode>& node, bool force) {
    const std::optional<std::string> id = node ? std::optional<std::string>(node->id) : std::nullopt;
    if (!force && id == m_reportedDeviceID) return;
    m_reportedDeviceID = id;
    platform::logInfo(lcCamera(), QStringLiteral("Camera in use: %1").arg(node ? nodeName(*node) : QStringLiteral("none")));
    m_events.send(CameraCaptureEvent::deviceChanged(node ? std::optional<CameraDevice>(cameraDevice(*node)) : std::nullopt));
}

void CameraCapture::handleReaderError(uint64_t generation, const platform::CameraDeviceError& error) {
    NORVALE_ASSERT_ON(m_sessionQueue);
    if (generation != m_readerGeneration || !m_input) return;   // an earlier stream's last word
    if (error.code == platform::CameraDeviceError::Code::disconnected) {
        const std::string id = m_input->node().id;   // a copy: the input goes away on the way
        disconnection(id);
        return;
    }
    platform::logError(lcCamera(), QStringLiteral("Camera session error %1: %2").arg(error.errorNumber).arg(QString::fromStdString(error.detail)));
    runtimeError(error.errorNumber, userMessage(error));
}

void CameraCapture::disconnection(const std::string& uniqueID) {
    if (!m_input || m_input->node().id != uniqueID) return;
    platform::logError(lcCamera(), QStringLiteral("Camera disconnected: %1").arg(nodeName(m_input->node())));
    m_input.reset();
    // With the ID forgotten, the replacement is announced; with the manual choice gone,
    // devicesChanged may pick a camera when one appears, even if none is left now.
    m_reportedDeviceID.reset();
    m_manualDeviceID.reset();
    if (!m_wantsRunning) return;
    // Sent before the move, so listeners hear of the loss before the replacement's deviceChanged
    // or failed.
    m_events.send(CameraCaptureEvent::disconnected());
    // The backend may still list the node that has just gone, so its ID is ruled out.
    if (auto next = systemChosenCamera(*m_backend); next && next->id != uniqueID) reconfigure(*next);
}

void CameraCapture::runtimeError(int, const QString& message) {
    // An error that left the reader running needs no restart.
    if (!m_wantsRunning || isRunning() || !m_input) return;
    const int64_t now = m_scheduler.nowNs();
    // After a restart at 100 s, an error at 106 s gives up, while one at 110 s or later restarts
    // again.
    if (m_lastRestartNs && now - *m_lastRestartNs < kRestartIntervalNs) {
        giveUp(message);
        return;
    }
    m_lastRestartNs = now;
    // A copy, because configure may reset m_input and still use the node afterwards.
    const platform::CameraNode node = m_input->node();
    if (!configure(node)) {
        giveUp(message);
        return;
    }
    platform::logInfo(lcCamera(), QStringLiteral("Camera session restarted"));
    reportDevice(node, true);
}

void CameraCapture::giveUp(const QString& message) {
    platform::logError(lcCamera(), QStringLiteral("The camera couldn’t be restarted"));
    // Cleared so that device changes don't reopen a camera; only a new start does.
    m_wantsRunning = false;
    m_input.reset();   // nothing streams any more: let the node go
    m_events.send(CameraCaptureEvent::failed(message));
}

void CameraCapture::devicesChanged() {
    NORVALE_ASSERT_ON(m_sessionQueue);
    // A camera the caller chose is kept whatever else is plugged in.
    if (!m_wantsRunning || m_manualDeviceID) return;
    // A take records this camera: it stays until the take lets go.
    if (m_input && m_receiver.hasSink()) return;
    auto next = systemChosenCamera(*m_backend);
    // With no node listed, or the same first node, the current input stays as it is.
    if (!next || (m_input && next->id == m_input->node().id)) return;
    platform::logInfo(lcCamera(), QStringLiteral("The system-preferred camera changed"));
    reconfigure(*next);
}

}  // namespace norvale
