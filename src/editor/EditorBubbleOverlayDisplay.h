#pragma once
// Everything the editor's camera-bubble overlay draws, as one value made from the editor
// model. Compared field by field; the camera still by its image's cache key, so the same still
// handed over again does not count as a change.

#include "platform/core/Geometry.h"
#include "session/BubblePlacement.h"
#include "session/BubbleStyle.h"

#include <QImage>

#include <optional>

namespace norvale {

class EditorModel;

struct EditorBubbleOverlayDisplay {
    // Assumed for a take whose camera size is not known.
    static constexpr platform::Size kAssumedCameraSize{1920, 1080};

    // The bubble at the playhead; none while it is faded out there or the take has no bubble.
    std::optional<BubblePlacement> placement;
    BubbleStyle style;
    platform::Size contentSize{16, 9};   // the recorded picture's size; its ratio places it
    platform::Size cameraSize{0, 0};     // the camera picture in pixels
    bool isSelected = false;
    bool isFraming = false;
    QImage cameraFrame;                  // the still shown around the bubble while framing; null for none
    bool isPlaying = false;
    bool canDeleteKeyframe = false;
    bool hasEdits = false;

    // The display of `model` as it stands.
    static EditorBubbleOverlayDisplay of(const EditorModel& model);

    friend bool operator==(const EditorBubbleOverlayDisplay& a, const EditorBubbleOverlayDisplay& b) {
        return a.placement == b.placement && a.style == b.style && a.contentSize == b.contentSize &&
               a.cameraSize == b.cameraSize && a.isSelected == b.isSelected && a.isFraming == b.isFraming &&
               a.cameraFrame.cacheKey() == b.cameraFrame.cacheKey() && a.isPlaying == b.isPlaying &&
               a.canDeleteKeyframe == b.canDeleteKeyframe && a.hasEdits == b.hasEdits;
    }
};

}  // namespace norvale
