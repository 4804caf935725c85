#pragma once
// The compositor of every built composition: the screen frame scaled to the output, the camera
// bubble where the bubble track puts it at the frame's source time, and the speed badge on
// sped-up pieces. Requests are taken in order on its render queue, drawn there or, with several
// drawing lanes, on the lanes' own serial queues (each with its own scalers, so several frames
// are drawn at once) and finished on its finish queue, so the requester's threads never wait. The last frame handed to
// a lane is kept with what it was made of (the source buffers themselves, so a buffer going back
// to its pool can never match a stale key) and finished again when nothing that shows has
// changed, also while it is still being drawn. Produces NV12 (BT.709 video range);
// StillFrameCompositor produces BGRA.

#include "editor/BubbleCompositionContext.h"
#include "platform/core/SerialQueue.h"
#include "platform/media/VideoCompositor.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace norvale {

class BubbleCompositor : public platform::VideoCompositor {
public:
    // `drawingLanes` frames at most are drawn at once; with one, requests finish in order.
    explicit BubbleCompositor(platform::PixelFormat format = platform::PixelFormat::nv12, int drawingLanes = 1);
    ~BubbleCompositor() override;
    BubbleCompositor(const BubbleCompositor&) = delete;
    BubbleCompositor& operator=(const BubbleCompositor&) = delete;

    platform::PixelFormat pixelFormat() const override { return m_format; }
    void renderContextChanged() override;
    void startRequest(std::shared_ptr<platform::VideoCompositionRequest> request) override;
    void cancelAllPendingRequests() override;

    // Raised by every cancellation.
    int64_t generation() const { return m_generation.load(); }
    // Told on the render queue of every frame handed out again without composing; for tests.
    void setRepeatedFrameObserver(std::function<void()> observer) { m_repeated = std::move(observer); }

    struct Key {
        platform::PixelBuffer screen;                // same planes, or both null
        platform::PixelBuffer camera;
        std::optional<BubbleState> state;
        std::optional<SpeedBadge> badge;
        platform::Size renderSize;
        const BubbleCompositionContext* context = nullptr;
        friend bool operator==(const Key&, const Key&) = default;
    };

private:
    struct Job;
    struct Lane;
    struct LastFrame {
        Key key;
        std::shared_ptr<Job> job;
    };

    void take(const std::shared_ptr<platform::VideoCompositionRequest>& request, int64_t generation);
    void draw(Lane& lane, const std::shared_ptr<Job>& job, int64_t generation);
    void end(Job& job, platform::CompositionResult result);

    const platform::PixelFormat m_format;
    platform::SerialQueue m_renderQueue{"org.norvale.Norvale.compositor.render"};
    std::vector<std::unique_ptr<Lane>> m_lanes;  // fixed after construction
    size_t m_nextLane = 0;                       // render queue only
    platform::SerialQueue m_finishQueue{"org.norvale.Norvale.compositor.finish"};
    std::atomic<int64_t> m_generation{0};
    std::mutex m_lastFrameMutex;
    std::optional<LastFrame> m_lastFrame;        // guarded by m_lastFrameMutex
    std::function<void()> m_repeated;            // set before the first request
};

// The same compositor producing BGRA, as a still picture wants.
class StillFrameCompositor final : public BubbleCompositor {
public:
    StillFrameCompositor() : BubbleCompositor(platform::PixelFormat::bgra) {}
};

}  // namespace norvale
