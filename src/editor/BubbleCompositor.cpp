#include "editor/BubbleCompositor.h"

#include "platform/core/Logger.h"
#include "session/SpeedRange.h"

#include <algorithm>
#include <cmath>

namespace norvale {

using platform::PixelBuffer;

BubbleCompositor::BubbleCompositor(platform::PixelFormat format) : m_format(format) {}

BubbleCompositor::~BubbleCompositor() {
    m_renderQueue.drain();
    m_finishQueue.drain();
}

void BubbleCompositor::renderContextChanged() {
    std::lock_guard lock(m_lastFrameMutex);
    m_lastFrame.reset();
}

void BubbleCompositor::startRequest(std::shared_ptr<platform::VideoCompositionRequest> request) {
    const int64_t generation = m_generation.load();
    m_renderQueue.async([this, generation, request = std::move(request)] {
        if (m_generation.load() != generation) {
            request->finishCancelled();
            return;
        }
        compose(request);
    });
}

void BubbleCompositor::cancelAllPendingRequests() {
    m_generation.fetch_add(1);
    m_renderQueue.drain();
    m_finishQueue.drain();
}

void BubbleCompositor::compose(const std::shared_ptr<platform::VideoCompositionRequest>& request) {
    NORVALE_ASSERT_ON(m_renderQueue);
    const auto* instruction = dynamic_cast<const BubbleInstruction*>(request->instruction());
    if (!instruction || !instruction->context) {
        request->finish(platform::CompositionFailure{"Unexpected video composition instruction"});
        return;
    }
    const BubbleCompositionContext& context = *instruction->context;
    platform::VideoRenderContext& renderContext = request->renderContext();
    const platform::MediaTime t = request->compositionTime();
    const double sourceSeconds =
        instruction->sourceStart.seconds() + (t - instruction->timeRange.start).seconds() * instruction->rate;

    std::optional<SpeedBadge> badge;
    if (instruction->showsSpeed) {
        const int step = static_cast<int>(std::floor(std::max(t.seconds(), 0.0) * 1.5 * 4)) % 4;
        badge = SpeedBadge{SpeedRange::rateText(instruction->rate), step};
    }
    const PixelBuffer screen = request->sourceFrame(context.screenTrackID);
    const auto cameraTrack = context.cameraTrackIDAt(sourceSeconds);
    const PixelBuffer camera = cameraTrack ? request->sourceFrame(*cameraTrack) : PixelBuffer();
    const BubbleState state = context.bubble->current().state(sourceSeconds);

    Key key;
    key.screen = screen;
    if (!camera.isNull() && state.opacity > 0) {
        key.camera = camera;
        key.state = state;
    }
    key.badge = badge;
    key.renderSize = renderContext.size();
    key.context = &context;

    std::optional<PixelBuffer> repeated;
    {
        std::lock_guard lock(m_lastFrameMutex);
        if (m_lastFrame && m_lastFrame->key == key) repeated = m_lastFrame->buffer;
    }
    if (repeated) {
        if (m_repeated) m_repeated();
        m_finishQueue.async([request, buffer = *repeated] { request->finish(buffer); });
        return;
    }

    PixelBuffer output = renderContext.newPixelBuffer();
    if (output.isNull()) {
        request->finish(platform::CompositionFailure{"No output buffer for the video composition"});
        return;
    }
    const bool fast = context.quality == RenderQuality::fast && !renderContext.highQualityRendering();
    if (!BubbleRenderer::drawScreen(m_scalers, screen, output, fast)) {
        qCCritical(lcRender, "Couldn’t compose a frame: %s", "the screen frame could not be scaled");
        request->finish(platform::CompositionFailure{"The screen frame could not be scaled"});
        return;
    }
    if (!camera.isNull() && context.renderer) {
        if (auto geometry = BubbleRenderer::geometry(state, context.renderer->style(), key.renderSize)) {
            if (auto patch = context.renderer->drawBubble(m_scalers, camera, *geometry, key.renderSize, state.framing))
                BubbleRenderer::blend(*patch, output);
        }
    }
    if (badge && context.badges) {
        if (auto placed = context.badges->image(*badge, QSize(output.width(), output.height()));
            placed && !placed->image.isNull()) {
            BubbleRenderer::blend(BubbleRenderer::Patch{placed->image.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                                                        placed->topLeft.x(), placed->topLeft.y()},
                                  output);
        }
    }
    {
        std::lock_guard lock(m_lastFrameMutex);
        m_lastFrame = ComposedFrame{std::move(key), output};
    }
    m_finishQueue.async([request, output] { request->finish(output); });
}

}  // namespace norvale
