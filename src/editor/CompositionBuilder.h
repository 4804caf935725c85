#pragma once
// Turns a loaded session and the user's edits into a BuiltComposition: the screen, camera and
// sound tracks laid out on the edited timeline (cut, sped up), the bubble compositor's
// instructions (one per playback piece) and the sound's fades. Reads no media beyond the tracks'
// time ranges and renders nothing. Runs on any thread; only the bubble source is shared.

#include "editor/BuiltComposition.h"
#include "editor/CompositionMode.h"
#include "platform/core/Expected.h"
#include "session/EditDecisionList.h"
#include "session/RenderError.h"
#include "session/SessionMedia.h"

#include <memory>

namespace norvale {

struct CompositionRequest {
    int64_t frameRate = 30;
    CompositionMode mode = CompositionMode::preview;
    std::shared_ptr<BubbleTrackSource> bubble = nullptr;   // none: a new source of the session's track
    platform::Size renderSize;                   // made even here
    std::shared_ptr<const SpeedBadgeImaging> badges = nullptr;   // none: the drawn badge
};

platform::Expected<BuiltComposition, RenderError> buildComposition(const SessionMedia& media, const EditDecisionList& edits,
                                                                   const CompositionRequest& request);

// Each side 2 × ⌊round(side) / 2⌋, at least 2 (also for sides that are not numbers).
platform::Size evenRenderSize(platform::Size size);
// Whether a piece draws the speed badge: its rate is not normal speed in hundredths and the
// edits show the indicator.
bool showsSpeed(double rate, bool showsSpeedIndicator);
// The edits' volume changes moved onto the edited timeline, piece by piece.
std::vector<AudioFades::Level> volumeLevels(const EditDecisionList& edits);

}  // namespace norvale
