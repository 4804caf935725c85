#pragma once
// What every instruction of one built composition shares: where the bubble track is read, the
// composition's screen and camera tracks, the camera's recorded gaps, the quality, the
// renderer and the speed-badge pictures. Constant once built; read on the render queue.

#include "editor/BubbleRenderer.h"
#include "editor/BubbleTrackSource.h"
#include "editor/RenderQuality.h"
#include "editor/SpeedBadge.h"
#include "platform/media/VideoCompositor.h"
#include "session/SuggestedCuts.h"

#include <memory>
#include <optional>
#include <vector>

namespace norvale {

struct BubbleCompositionContext {
    std::shared_ptr<BubbleTrackSource> bubble;
    int screenTrackID = 0;
    std::optional<int> cameraTrackID;
    std::vector<CameraGapRange> cameraGaps;   // source seconds, lower bound included
    RenderQuality quality = RenderQuality::high;
    std::shared_ptr<BubbleRenderer> renderer;
    std::shared_ptr<const SpeedBadgeImaging> badges = std::make_shared<NoSpeedBadgeImaging>();

    // None inside a camera gap.
    std::optional<int> cameraTrackIDAt(double seconds) const {
        for (const CameraGapRange& gap : cameraGaps)
            if (seconds >= gap.lower && seconds < gap.upper) return std::nullopt;
        return cameraTrackID;
    }
};

// One playback piece of the edited timeline.
struct BubbleInstruction final : platform::VideoCompositionInstruction {
    platform::MediaTime sourceStart = platform::MediaTime::zero();
    double rate = 1;
    bool showsSpeed = false;
    std::shared_ptr<const BubbleCompositionContext> context;
};

}  // namespace norvale
