#pragma once
// How a composition's pictures are made: the instructions covering its timeline, one frame's
// duration, the output size, the colour description of the output and the compositor that
// draws each frame. A value, shared by its readers once built.

#include "platform/media/OutputSettings.h"
#include "platform/media/VideoCompositor.h"

#include <functional>
#include <memory>
#include <vector>

namespace norvale::platform {

struct VideoComposition {
    std::vector<std::shared_ptr<const VideoCompositionInstruction>> instructions;   // in time order
    MediaTime frameDuration{1, 30};
    Size renderSize;
    ColorPrimaries colorPrimaries = ColorPrimaries::itu709;
    TransferFunction transferFunction = TransferFunction::itu709;
    YCbCrMatrix yCbCrMatrix = YCbCrMatrix::itu709;
    // Makes the compositor of one reader or player.
    std::function<std::shared_ptr<VideoCompositor>()> makeCompositor;

    // The instruction whose range holds `t`, or null.
    const VideoCompositionInstruction* instruction(const MediaTime& t) const {
        for (const auto& i : instructions)
            if (i->timeRange.containsTime(t)) return i.get();
        return nullptr;
    }
    std::shared_ptr<const VideoCompositionInstruction> sharedInstruction(const MediaTime& t) const {
        for (const auto& i : instructions)
            if (i->timeRange.containsTime(t)) return i;
        return nullptr;
    }
};

}  // namespace norvale::platform
