#pragma once
// The editor overlay's geometry, as pure functions in the overlay's own space: origin at its
// bottom-left corner, y up, in points. Normalised bubble and crop centres keep y down from the
// top, so converting between the two flips y. Outlines, snapping, clamping and corners come
// from BubbleGeometry, as the compositor and the live bubble use them.

#include "editor/EditorBubbleOverlayDisplay.h"
#include "session/BubbleGeometry.h"

#include <optional>

namespace norvale::EditorBubbleOverlayGeometry {

// How near a dragged centre must come to a snap target to land on it.
inline constexpr double kSnapDistance = 8;
// How far the camera still reaches beyond each edge of the bubble while framing, per side.
inline constexpr double kFramingReachFraction = 0.4;

// Where the recorded picture lies in `bounds`: its aspect ratio fitted inside and centred, as
// the player view shows it; the zero rectangle without a content size.
platform::Rect contentRect(platform::Size contentSize, const platform::Rect& bounds);
// The bubble's square for a placement in the content; none without a placement.
std::optional<platform::Rect> bubbleRect(const std::optional<BubblePlacement>& placement, const platform::Rect& content);

// The whole camera picture laid around a bubble: a picture of `size` centred on the bubble's
// centre, scaled by `scale` about that centre and then moved by `translation` (y up), puts the
// framing's crop centre on the bubble's centre and its crop on the bubble. A mirrored style
// flips the picture horizontally first.
struct CameraGeometry {
    platform::Size size;
    double scale = 1;
    platform::Point translation;
    friend bool operator==(const CameraGeometry&, const CameraGeometry&) = default;
};
// None without a placement or a camera size.
std::optional<CameraGeometry> cameraGeometry(const EditorBubbleOverlayDisplay& display, const platform::Rect& bubble);
// The part of the camera picture shown around the bubble while framing: the picture within the
// reach of the bubble, the bubble itself, inside `bounds`.
platform::Rect framingArea(const EditorBubbleOverlayDisplay& display, const platform::Rect& bubble,
                           const platform::Rect& bounds);

// A point of the overlay as a normalised centre of the content (y down); the middle for an
// empty content.
platform::Point normalizedCenter(const platform::Rect& content, platform::Point point);
// A point as a fraction of the bubble's square, y down; the middle for an empty square.
platform::Point anchorInBubble(const platform::Rect& bubble, platform::Point point);

// A move drag: where it started, and the snap target it holds.
struct MoveDrag {
    platform::Point startPointer;
    platform::Point startCenter;   // the bubble's centre in the overlay
    std::optional<BubbleGeometry::Anchor> snappedTo;
    BubblePlacement start;
    friend bool operator==(const MoveDrag&, const MoveDrag&) = default;
};
MoveDrag beginMove(const platform::Rect& content, const BubblePlacement& placement, platform::Point pointer);
struct MoveStep {
    BubblePlacement placement;
    std::optional<BubbleGeometry::Anchor> snappedTo;
    bool tapsSnap = false;   // it reached a snap target other than the one held
    friend bool operator==(const MoveStep&, const MoveStep&) = default;
};
MoveStep moveStep(const MoveDrag& drag, const platform::Rect& content, platform::Point pointer);

// A resize drag by one corner of the bubble's square.
struct ResizeDrag {
    BubbleGeometry::Anchor corner = BubbleGeometry::Anchor::topLeft;
    platform::Point startPointer;
    platform::Rect startFrame;
    BubblePlacement start;
    friend bool operator==(const ResizeDrag&, const ResizeDrag&) = default;
};
// A free bubble grows about its centre (the corner follows the pointer); one that started
// against an edge of the content keeps that edge.
BubblePlacement resizeStep(const ResizeDrag& drag, const platform::Rect& content, platform::Point pointer);

// Framing moves. `framing` is the one at the playhead, `camera` the camera picture's size; the
// results are clamped to the picture.
// Moves the picture with the pointer by `delta` points (x right, y down) for a bubble `bubbleWidth` wide.
BubbleFraming pannedFraming(const BubbleFraming& framing, platform::Size camera, double bubbleWidth, bool mirror,
                            platform::Point delta);
// Zooms by `factor` keeping the picture point under `anchor` (a fraction of the bubble, y down) put.
BubbleFraming zoomedFraming(const BubbleFraming& framing, platform::Size camera, bool mirror, double factor,
                            platform::Point anchor);

// The centre (normalised, y down) the bubble of `state` gets when moved to the snap target of
// `anchor`: exactly where a drag snapped to it lands.
std::optional<platform::Point> snappedCenter(BubbleGeometry::Anchor anchor, const platform::Rect& content,
                                             const BubblePlacement& state);

}  // namespace norvale::EditorBubbleOverlayGeometry
