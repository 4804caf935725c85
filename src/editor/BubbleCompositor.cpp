/*
 * Draws the frames of a video composition: the scaled screen frame, the camera bubble over it,
 * then the speed badge. startRequest() queues a request on the render queue, where take() collects
 * its source frames and builds a Key of what will show. A request matching the last key shares
 * that frame's Job; others get a new Job, handed to the lanes in turn. draw() renders on the
 * lane's queue, and end() answers the request and its repeats. A generation number, raised on
 * cancellation, is tested before taking and before drawing.
 */
#include "editor/BubbleCompositor.h"

#include "platform/core/Logger.h"
#include "session/SpeedRange.h"

#include <algorithm>
#include <cmath>

namespace norvale {

using platform::PixelBuffer;

// One frame to draw and the requests waiting for it: the request it was made for and every
// later one that showed the same. Ends once, on its lane.
struct BubbleCompositor::Job {
    std::shared_ptr<platform::VideoCompositionRequest> request;
    // Not owned: the job takes no share of the context, which must outlive the drawing.
    const BubbleCompositionContext* context = nullptr;
    Key key;
    platform::PixelBuffer camera;   // the camera frame showing, also when the bubble is hidden
    BubbleState state;
    std::mutex mutex;
    std::optional<platform::CompositionResult> result;                        // guarded by mutex
    std::vector<std::shared_ptr<platform::VideoCompositionRequest>> repeats;   // guarded by mutex
};

// A single lane is the render queue itself: frames are then drawn where they are taken.
struct BubbleCompositor::Lane {
    explicit Lane(platform::SerialQueue& renderQueue) : queue(&renderQueue) {}
    // ownQueue is declared before queue, so it is already built when queue takes its pointer.
    explicit Lane(std::string label) : ownQueue(std::make_unique<platform::SerialQueue>(std::move(label))), queue(ownQueue.get()) {}
    const std::unique_ptr<platform::SerialQueue> ownQueue;
    platform::SerialQueue* const queue;   // the own queue, or the render queue
    BubbleRenderer::Scalers scalers;      // used on the lane's queue only
};

BubbleCompositor::BubbleCompositor(platform::PixelFormat format, int drawingLanes) : m_format(format) {
    // Zero and negative counts become one lane.
    const int lanes = std::max(drawingLanes, 1);
    if (lanes == 1) {
        m_lanes.push_back(std::make_unique<Lane>(m_renderQueue));
        return;
    }
    for (int i = 0; i < lanes; ++i)
        m_lanes.push_back(std::make_unique<Lane>(std::string(platform::kBundleIdentifier) + ".compositor.draw" + std::to_string(i + 1)));
}

BubbleCompositor::~BubbleCompositor() {
    // The queued blocks use `this`, so they must end while the members exist. Each stage feeds the
    // next, hence the order. The generation isn't raised here, so waiting frames are still drawn,
    // not cancelled.
    m_renderQueue.drain();
    for (auto& lane : m_lanes) lane->queue->drain();
    m_finishQueue.drain();
}

void BubbleCompositor::renderContextChanged() {
    std::lock_guard lock(m_lastFrameMutex);
    // Otherwise a matching key could hand out a buffer made under the previous render context. A
    // job still in a lane is held by its block and answers its requests as usual.
    m_lastFrame.reset();
}

void BubbleCompositor::startRequest(std::shared_ptr<platform::VideoCompositionRequest> request) {
    // Read on the caller's thread, so a cancellation between this call and the queued block makes
    // the numbers differ.
    const int64_t generation = m_generation.load();
    m_renderQueue.async([this, generation, request = std::move(request)] {
        if (m_generation.load() != generation) {
            request->finishCancelled();
            return;
        }
        take(request, generation);
    });
}

void BubbleCompositor::cancelAllPendingRequests() {
    // Raised before the drains, so that waiting work ends as cancelled instead of being drawn. A
    // frame already past its test in draw() is completed.
    m_generation.fetch_add(1);
    // In the order work moves: what the render queue still hands out reaches a lane first.
    m_renderQueue.drain();
    for (auto& lane : m_lanes) lane->queue->drain();
    m_finishQueue.drain();
}

void BubbleCompositor::take(const std::shared_ptr<platform::VideoCompositionRequest>& request, int64_t generation) {
    NORVALE_ASSERT_ON(m_renderQueue);
    const auto* instruction = dynamic_cast<const BubbleInstruction*>(request->instruction());
    if (!instruction || !instruction->context) {
        request->finish(platform::CompositionFailure{"Unexpected video composition instruction"});
        return;
    }
    const BubbleCompositionContext& context = *instruction->context;
    platform::VideoRenderContext& renderContext = request->renderContext();
    const platform::MediaTime t = request->compositionTime();
    // A piece that starts at 10 s, reads the source from 30 s and runs at rate 2 puts t = 12 s at
    // 30 + 2 × 2 = 34 s.
    const double sourceSeconds =
        instruction->sourceStart.seconds() + (t - instruction->timeRange.start).seconds() * instruction->rate;

    std::optional<SpeedBadge> badge;
    if (instruction->showsSpeed) {
        // Six steps a second, going round 0 to 3: 0.5 s gives 3, and 0.7 s gives floor(4.2) = 4,
        // so 0. It follows composition time, so the pace doesn't depend on the piece's rate.
        const int step = static_cast<int>(std::floor(std::max(t.seconds(), 0.0) * 1.5 * 4)) % 4;
        badge = SpeedBadge{SpeedRange::rateText(instruction->rate), step};
    }
    const PixelBuffer screen = request->sourceFrame(context.screenTrackID);
    const auto cameraTrack = context.cameraTrackIDAt(sourceSeconds);
    const PixelBuffer camera = cameraTrack ? request->sourceFrame(*cameraTrack) : PixelBuffer();
    const BubbleState state = context.bubble->current().state(sourceSeconds);

    Key key;
    key.screen = screen;
    // Camera and state enter the key only when the bubble can show, so camera frames that move on
    // behind a hidden bubble don't force a new drawing.
    if (!camera.isNull() && state.opacity > 0) {
        key.camera = camera;
        key.state = state;
    }
    key.badge = badge;
    key.renderSize = renderContext.size();
    key.context = &context;

    // The same picture as the frame drawn last: it is handed out again, now or once drawn. A
    // frame that ended without a picture is drawn afresh.
    std::shared_ptr<Job> last;
    {
        std::lock_guard lock(m_lastFrameMutex);
        if (m_lastFrame && m_lastFrame->key == key) last = m_lastFrame->job;
    }
    if (last) {
        // Held from the test of the result until the request is added. end() stores the result and
        // takes the repeats under the same mutex, so a request either is in the list end() takes
        // or finds the result here; without the lock it could join a list already taken and never
        // be answered.
        std::unique_lock lock(last->mutex);
        const PixelBuffer* drawn = last->result ? std::get_if<PixelBuffer>(&*last->result) : nullptr;
        if (!last->result || drawn) {
            if (m_repeated) m_repeated();
            if (drawn) m_finishQueue.async([request, buffer = *drawn] { request->finish(buffer); });
            else last->repeats.push_back(request);
            return;
        }
    }

    auto job = std::make_shared<Job>();
    job->request = request;
    job->context = &context;
    job->key = key;
    job->camera = camera;
    job->state = state;
    {
        std::lock_guard lock(m_lastFrameMutex);
        // Stored before drawing starts, so the next request can join the job while it waits in a
        // lane. The job has its own copy of the key, which leaves the local one free to be moved.
        m_lastFrame = LastFrame{std::move(key), job};
    }
    Lane& lane = *m_lanes[m_nextLane];
    // Three lanes are used as 0, 1, 2, 0; a shared frame returns earlier and uses up no turn.
    m_nextLane = (m_nextLane + 1) % m_lanes.size();
    if (lane.queue == &m_renderQueue) draw(lane, job, generation);
    else lane.queue->async([this, &lane, job, generation] { draw(lane, job, generation); });
}

void BubbleCompositor::end(Job& job, platform::CompositionResult result) {
    std::vector<std::shared_ptr<platform::VideoCompositionRequest>> repeats;
    {
        std::lock_guard lock(job.mutex);
        job.result = result;
        repeats = std::move(job.repeats);
        job.repeats.clear();
    }
    const auto finishOne = [](const std::shared_ptr<platform::VideoCompositionRequest>& request,
                              const platform::CompositionResult& r) {
        if (const auto* buffer = std::get_if<PixelBuffer>(&r)) request->finish(*buffer);
        else if (const auto* failure = std::get_if<platform::CompositionFailure>(&r)) request->finish(*failure);
        else request->finishCancelled();
    };
    // Pictures go out on the finish queue, so the lane needn't wait for their receivers; failures
    // and cancellations are answered right here. The block takes `result` by move, while the copy
    // in the job serves later repeats.
    if (std::holds_alternative<PixelBuffer>(result)) {
        m_finishQueue.async([request = job.request, repeats = std::move(repeats), result = std::move(result), finishOne] {
            finishOne(request, result);
            for (const auto& r : repeats) finishOne(r, result);
        });
        return;
    }
    finishOne(job.request, result);
    for (const auto& r : repeats) finishOne(r, result);
}

void BubbleCompositor::draw(Lane& lane, const std::shared_ptr<Job>& job, int64_t generation) {
    NORVALE_ASSERT_ON(*lane.queue);
    // Tested again because the frame may have waited in its lane since take().
    if (m_generation.load() != generation) {
        end(*job, platform::CompositionCancelled{});
        return;
    }
    const BubbleCompositionContext& context = *job->context;
    platform::VideoRenderContext& renderContext = job->request->renderContext();
    const Key& key = job->key;
    const PixelBuffer& screen = key.screen;
    const PixelBuffer& camera = job->camera;
    const BubbleState& state = job->state;
    const std::optional<SpeedBadge>& badge = key.badge;
    PixelBuffer output = renderContext.newPixelBuffer();
    if (output.isNull()) {
        end(*job, platform::CompositionFailure{"No output buffer for the video composition"});
        return;
    }
    // Fast scaling needs both: a composition of fast quality and a render context that doesn't ask
    // for high quality.
    const bool fast = context.quality == RenderQuality::fast && !renderContext.highQualityRendering();
    if (!BubbleRenderer::drawScreen(lane.scalers, screen, output, fast)) {
        qCCritical(lcRender, "Couldn’t compose a frame: %s", "the screen frame could not be scaled");
        end(*job, platform::CompositionFailure{"The screen frame could not be scaled"});
        return;
    }
    if (!camera.isNull() && context.renderer) {
        // Without geometry or a patch the frame goes out with no bubble; that isn't a failure.
        if (auto geometry = BubbleRenderer::geometry(state, context.renderer->style(), key.renderSize)) {
            if (auto patch = context.renderer->drawBubble(lane.scalers, camera, *geometry, key.renderSize, state.framing))
                BubbleRenderer::blend(*patch, output);
        }
    }
    if (badge && context.badges) {
        if (auto placed = context.badges->image(*badge, QSize(output.width(), output.height()));
            placed && !placed->image.isNull()) {
            // Converted so that the patch is premultiplied ARGB whatever format the badge picture
            // came in.
            BubbleRenderer::blend(BubbleRenderer::Patch{placed->image.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                                                        placed->topLeft.x(), placed->topLeft.y()},
                                  output);
        }
    }
    // Each early return above calls end() too; a new one must do the same, or the request and its
    // repeats stay unanswered.
    end(*job, output);
}

}  // namespace norvale
