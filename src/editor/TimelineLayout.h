#pragma once
// Where the timeline's parts lie in its widget, in widget coordinates: the 12-point margins,
// the ruler, the lanes (thumbnails, the camera lane with a camera, noise markers, waveform),
// the scroll bar in the lower margin, and the hit rectangles of the draggable items. A plain
// value from the widget's width and whether the take has a camera; shared by painting, hit
// testing and the accessibility tree so they never disagree.

#include <QRectF>

namespace norvale {

struct TimelineLayout {
    static constexpr double kMargin = 12;
    static constexpr double kRulerHeight = 20;
    static constexpr double kRulerGap = 4;
    static constexpr double kThumbnailsHeight = 48;
    static constexpr double kCameraHeight = 16;
    static constexpr double kNoiseHeight = 8;
    static constexpr double kWaveformHeight = 40;
    // The trim handle's hit frame and the bracket it holds.
    static constexpr double kTrimHitWidth = 18;
    static constexpr double kTrimBracketWidth = 10;
    static constexpr double kDiamondHitSide = 18;
    static constexpr double kPlayheadColumnWidth = 12;
    static constexpr double kVolumeHandleHeight = 12;
    static constexpr double kRegionButtonY = 24;   // the middle of the thumbnails lane

    double width = 0;
    bool hasCamera = false;

    double lanesHeight() const;
    double contentHeight() const;   // ruler, gap and lanes
    double height() const { return contentHeight() + 2 * kMargin; }

    QRectF content() const;
    QRectF ruler() const;
    QRectF lanes() const;
    QRectF thumbnails() const;
    QRectF camera() const;   // empty without a camera
    QRectF noise() const;
    QRectF waveform() const;
    double laneMidY() const;   // the middle of the camera lane
    // The scroll bar (6 high, padded 2 above and below) 2 points below the lanes, between the
    // geometry's insets.
    QRectF scroller(double inset) const;
    QRectF scrollerTrack(double inset) const;

    // Hit frames; `x` is the item's time on the geometry.
    QRectF startTrimHandle(double x) const { return {x - kTrimHitWidth, lanes().top(), kTrimHitWidth, lanesHeight()}; }
    QRectF endTrimHandle(double x) const { return {x, lanes().top(), kTrimHitWidth, lanesHeight()}; }
    QRectF diamond(double x) const;
    // The columns a playhead at `x` covers, ruler and lanes, rounded out to whole pixels.
    QRectF playheadColumn(double x) const;
    // The volume handle over the selection's visible span a ... b at line height `y` of the
    // waveform lane.
    QRectF volumeHandle(double a, double b, double y) const;

    friend bool operator==(const TimelineLayout&, const TimelineLayout&) = default;
};

}  // namespace norvale
