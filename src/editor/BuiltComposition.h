#pragma once
// A session and its edits laid out for playing, exporting or one still: the edited timeline's
// tracks, the video composition whose compositor draws the bubble and the badge, the audio mix
// of volume ramps, and what the builder worked out on the way. All fields are set once.

#include "editor/AudioFades.h"
#include "editor/BubbleCompositionContext.h"
#include "platform/media/AudioMix.h"
#include "platform/media/Composition.h"
#include "platform/media/VideoComposition.h"

#include <memory>
#include <optional>
#include <vector>

namespace norvale {

struct BuiltComposition {
    std::shared_ptr<const platform::Composition> composition;
    platform::VideoComposition videoComposition;
    std::optional<platform::AudioMix> audioMix;               // none without an audio track
    std::vector<int> videoTracks;                             // the screen, then the camera if kept
    std::vector<int> audioTracks;                             // microphone, then system audio, if kept
    std::vector<platform::TimeRange> segments;                // kept segments on the edited timeline
    std::vector<AudioFades::Level> levels;                    // volume changes on the edited timeline
    platform::MediaTime duration;
    std::shared_ptr<const BubbleCompositionContext> context;
};

}  // namespace norvale
