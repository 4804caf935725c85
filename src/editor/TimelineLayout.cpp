/*
 * Stacks the timeline's rectangles from top to bottom: each lane after the thumbnails starts at
 * the bottom of the one before, so a changed height moves the lanes below it along. Nothing is
 * stored beyond width and hasCamera; the methods derive their results from one another on demand,
 * so they can be called in any order.
 */
#include "editor/TimelineLayout.h"

#include <algorithm>
#include <cmath>

namespace norvale {

double TimelineLayout::lanesHeight() const {
    return kThumbnailsHeight + (hasCamera ? kCameraHeight : 0) + kNoiseHeight + kWaveformHeight;
}

double TimelineLayout::contentHeight() const { return kRulerHeight + kRulerGap + lanesHeight(); }

QRectF TimelineLayout::content() const { return {0, kMargin, width, contentHeight()}; }

QRectF TimelineLayout::ruler() const { return {0, kMargin, width, kRulerHeight}; }

QRectF TimelineLayout::lanes() const { return {0, kMargin + kRulerHeight + kRulerGap, width, lanesHeight()}; }

QRectF TimelineLayout::thumbnails() const { return {0, lanes().top(), width, kThumbnailsHeight}; }

// Without a camera the rectangle keeps its place at height 0, so noise() can start at its bottom
// either way: y 100 with a camera, 84 without.
QRectF TimelineLayout::camera() const {
    return {0, thumbnails().bottom(), width, hasCamera ? kCameraHeight : 0};
}

QRectF TimelineLayout::noise() const { return {0, camera().bottom(), width, kNoiseHeight}; }

QRectF TimelineLayout::waveform() const { return {0, noise().bottom(), width, kWaveformHeight}; }

double TimelineLayout::laneMidY() const { return lanes().top() + kThumbnailsHeight + kCameraHeight / 2; }

QRectF TimelineLayout::scroller(double inset) const {
    // A widget narrower than its two insets gets width 0 instead of a negative one.
    return {inset, lanes().bottom() + 2, std::max(0.0, width - 2 * inset), 10};
}

QRectF TimelineLayout::scrollerTrack(double inset) const { return scroller(inset).adjusted(0, 2, 0, -2); }

QRectF TimelineLayout::diamond(double x) const {
    return {x - kDiamondHitSide / 2, laneMidY() - kDiamondHitSide / 2, kDiamondHitSide, kDiamondHitSide};
}

QRectF TimelineLayout::playheadColumn(double x) const {
    // One further pixel is added on each side after rounding: at x 100.3 the columns 94.3 to 106.3
    // become 93 to 108.
    const double left = std::floor(x - kPlayheadColumnWidth / 2) - 1;
    const double right = std::ceil(x + kPlayheadColumnWidth / 2) + 1;
    return {left, content().top(), right - left, contentHeight()};
}

QRectF TimelineLayout::volumeHandle(double a, double b, double y) const {
    // `y` marks the handle's middle, counted from the waveform's top. A span shorter than 4 points
    // still gets a handle 4 points wide.
    return {a, waveform().top() + y - kVolumeHandleHeight / 2, std::max(4.0, b - a), kVolumeHandleHeight};
}

}  // namespace norvale
