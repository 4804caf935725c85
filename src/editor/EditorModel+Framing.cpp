// The camera still shown inside the bubble while it is framed with the preview stopped: one
// exact picture of "camera.mov" at the displayed source time, fetched one at a time off the GUI
// thread; a fetch overtaken by a newer time or by playback is dropped.

#include "editor/EditorModel.h"

#include "editor/BubbleRenderer.h"
#include "platform/core/Logger.h"
#include "platform/media/ImageGenerator.h"

#include <QThreadPool>

namespace norvale {

using namespace platform;

namespace {

// Larger than any camera we record, so the picture comes at its own size.
constexpr Size kLargestCameraPicture{8192, 8192};

}  // namespace

EditorModel::Seams::CameraFrameFetch EditorModel::fetchCameraFrameInBackground(std::shared_ptr<const Asset> camera,
                                                                               MediaTime time, std::stop_token stop) {
    Seams::CameraFrameFetch fetch(stop);
    QThreadPool::globalInstance()->start([fetch, camera = std::move(camera), time, stop] {
        if (stop.stop_requested()) return;
        Expected<PixelBuffer, MediaError> picture = ImageGenerator::copyImage(*camera, time, kLargestCameraPicture);
        if (picture) fetch.resume(BubbleRenderer::imageOf(*picture));
        else fetch.resume(unexpected(picture.error().description));
    });
    return fetch;
}

QImage EditorModel::framingPreviewImage() const {
    if (!*m_isFramingBubble || m_shuttle.rate != 0 || !m_framingCameraFrame) return {};
    if (!(m_framingCameraFrame->first == displayedSourceTime())) return {};
    return m_framingCameraFrame->second;
}

void EditorModel::refreshFramingCameraFrame() {
    const std::shared_ptr<const Asset> camera = m_media ? m_media->camera : nullptr;
    if (*m_isFramingBubble && m_shuttle.rate == 0 && camera && !m_closed) {
        const MediaTime time = displayedSourceTime();
        if (m_framingCameraFrame && m_framingCameraFrame->first == time) return;
        if (m_framingCameraTask && m_framingCameraTask->time == time) return;
        if (m_framingCameraTask) m_framingCameraTask->stop.request_stop();
        m_framingCameraTask = FramingFetch{time, {}, ++m_framingFetchCount};
        runFramingFetch(QPointer<EditorModel>(this), m_framingCameraTask->number, time,
                        m_seams.fetchCameraFrame(camera, time, m_framingCameraTask->stop.get_token()));
        return;
    }
    if (m_framingCameraTask) {
        m_framingCameraTask->stop.request_stop();
        m_framingCameraTask.reset();
    }
    // Playing while framing keeps the last still; leaving framing drops it.
    if (!*m_isFramingBubble && m_framingCameraFrame) {
        m_framingCameraFrame.reset();
        emit framingCameraFrameChanged();
    }
}

QCoro::Task<> EditorModel::runFramingFetch(QPointer<EditorModel> self, uint64_t fetch, MediaTime time,
                                           Seams::CameraFrameFetch pending) {
    std::optional<Expected<QImage, QString>> result = co_await pending;
    if (!result) co_return;   // cancelled
    if (!*result)
        logDebug(lcEditor(), QStringLiteral("No camera frame at %1 s: %2").arg(time.seconds(), 0, 'f', 6).arg(result->error()));
    if (!self || self->m_closed || !self->m_framingCameraTask || self->m_framingCameraTask->number != fetch) co_return;
    self->m_framingCameraTask.reset();
    if (*result) {
        self->m_framingCameraFrame = std::make_pair(time, **result);
    } else {
        self->m_framingCameraFrame.reset();
    }
    emit self->framingCameraFrameChanged();
}

}  // namespace norvale
