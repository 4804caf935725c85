#pragma once
// What the editor derives from a loaded session: the applied cuts over the stretches spent away
// from the recorded Space, and the stretches in which the camera delivered nothing.

#include "platform/core/MediaTime.h"
#include "session/SessionManifest.h"
#include "session/SpaceEvent.h"
#include "session/SuggestedCut.h"

#include <vector>

namespace norvale {

// Half-open seconds [lower, upper), lower < upper; upper is +infinity for a gap never closed.
struct CameraGapRange {
    double lower = 0;
    double upper = 0;
    friend bool operator==(const CameraGapRange&, const CameraGapRange&) = default;
};

// One applied cut per stretch off the recorded Space, in time order, inside 0 ... duration,
// none touching another. Events may come in any order; a non-numeric duration gives none.
std::vector<SuggestedCut> suggestedCuts(const std::vector<SpaceEvent>& events, const platform::MediaTime& duration);

// The camera's gaps, in the order given (not sorted, not merged); each starts one camera frame
// (1/30 s) late because the frame before the gap still shows during that first frame.
std::vector<CameraGapRange> cameraGapRanges(const std::vector<SessionManifest::Gap>& gaps);

}  // namespace norvale
