#pragma once
// What a composition's frames are drawn by. A reader hands the compositor one request per
// output frame: the edited time, the instruction covering it, the source frames by composition
// track, and a render context that gives output buffers. The compositor finishes every request
// exactly once (a frame, an error text, or cancelled), on any thread.

#include "platform/core/Geometry.h"
#include "platform/core/TimeRange.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelBufferPool.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace norvale::platform {

// One stretch of the edited timeline and the tracks its frames are made of. Compositors
// subclass it to carry what they need.
struct VideoCompositionInstruction {
    virtual ~VideoCompositionInstruction() = default;
    TimeRange timeRange;
    std::vector<int> requiredSourceTrackIDs;
};

// Output buffers of one size and format for a compositor: made from a pool, so a buffer nobody
// holds any more is used again.
class VideoRenderContext {
public:
    VideoRenderContext(PixelFormat format, int width, int height, bool highQualityRendering = false)
        : m_pool(format, width, height, 4), m_highQuality(highQualityRendering) {}
    Size size() const { return Size{static_cast<double>(m_pool.width()), static_cast<double>(m_pool.height())}; }
    PixelFormat format() const { return m_pool.format(); }
    bool highQualityRendering() const { return m_highQuality; }
    // From any thread.
    PixelBuffer newPixelBuffer() { return m_pool.make(); }

private:
    PixelBufferPool m_pool;
    const bool m_highQuality;
};

struct CompositionCancelled {
    friend bool operator==(const CompositionCancelled&, const CompositionCancelled&) = default;
};
struct CompositionFailure {
    std::string text;
    friend bool operator==(const CompositionFailure&, const CompositionFailure&) = default;
};
using CompositionResult = std::variant<PixelBuffer, CompositionFailure, CompositionCancelled>;

class VideoCompositionRequest {
public:
    VideoCompositionRequest(MediaTime compositionTime, std::shared_ptr<const VideoCompositionInstruction> instruction,
                            std::shared_ptr<VideoRenderContext> renderContext, std::map<int, PixelBuffer> sourceFrames,
                            std::function<void(CompositionResult)> finished)
        : m_time(compositionTime), m_instruction(std::move(instruction)), m_context(std::move(renderContext)),
          m_frames(std::move(sourceFrames)), m_finished(std::move(finished)) {}

    MediaTime compositionTime() const { return m_time; }
    const VideoCompositionInstruction* instruction() const { return m_instruction.get(); }
    VideoRenderContext& renderContext() const { return *m_context; }
    // The track's frame at this time; null when the track shows nothing here.
    PixelBuffer sourceFrame(int trackId) const {
        auto it = m_frames.find(trackId);
        return it == m_frames.end() ? PixelBuffer() : it->second;
    }

    void finish(PixelBuffer frame) { complete(std::move(frame)); }
    void finish(CompositionFailure failure) { complete(std::move(failure)); }
    void finishCancelled() { complete(CompositionCancelled{}); }

private:
    void complete(CompositionResult result) {
        if (!m_finished) return;   // a request is finished once
        auto finished = std::move(m_finished);
        m_finished = nullptr;
        finished(std::move(result));
    }

    const MediaTime m_time;
    const std::shared_ptr<const VideoCompositionInstruction> m_instruction;
    const std::shared_ptr<VideoRenderContext> m_context;
    const std::map<int, PixelBuffer> m_frames;
    std::function<void(CompositionResult)> m_finished;
};

class VideoCompositor {
public:
    virtual ~VideoCompositor() = default;
    // The format of the source frames it wants and of the buffers it produces.
    virtual PixelFormat pixelFormat() const = 0;
    virtual void renderContextChanged() = 0;
    virtual void startRequest(std::shared_ptr<VideoCompositionRequest> request) = 0;
    // Returns once every request started before the call is finished.
    virtual void cancelAllPendingRequests() = 0;
};

}  // namespace norvale::platform
