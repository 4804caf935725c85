#pragma once
// Where the Camera pane's miniature draws the bubble and how it lays the live picture into it.
// Pure functions of the style and sizes; any thread.

#include "session/BubbleStyle.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

namespace norvale {

// The miniature screen: 16:9, 256 by 144.
inline constexpr double kMiniatureWidth = 256;
inline constexpr double kMiniatureHeight = 144;
// A new bubble starts this fraction of the shorter side in from the bottom-left corner.
inline constexpr double kMiniatureInset = 0.04;

// The bubble's square in the miniature: side size × 144, centred (size / 2 + 0.04) × 144 from
// the left and from the bottom.
QRectF miniatureBubbleRect(const BubbleStyle& style);

// How the picture is laid into a bubble of side `side`: the picture scaled so its shorter side
// fills the bubble (`bounds`), then zoomed by `scale` about the bubble's centre and moved by
// `translation` (y up), so that the framing's square crop fills the bubble; with `mirror` the
// crop's centre is mirrored as the picture is. A picture with no area, or no side, leaves the
// picture at the bubble's square with no zoom and no move.
struct PreviewLayerGeometry {
    QSizeF bounds;
    double scale = 1;
    QPointF translation;   // y up
    friend bool operator==(const PreviewLayerGeometry&, const PreviewLayerGeometry&) = default;
};
PreviewLayerGeometry previewLayerGeometry(const BubbleStyle& style, QSizeF cameraSize, double side);

// Maps the picture's pixels (origin top-left, y down, unmirrored) into the bubble's square
// (origin top-left, y down), mirrored when the style asks for it.
QTransform previewPictureTransform(const BubbleStyle& style, QSizeF cameraSize, double side);

}  // namespace norvale
