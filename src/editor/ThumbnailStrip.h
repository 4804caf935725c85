#pragma once
// The layout of the timeline's picture lane for one geometry and lane height: the visible
// cells, where each is drawn and which thumbnail (by key) it shows. A key is a time in 1/600 s,
// always a whole number of the strip's step counted from zero, so the keys of cells that stay
// visible do not change while scrolling and zooming in refines them one halving at a time.
// A plain value; the pictures come from generateImages() and are kept by the editor model.

#include "editor/TimelineGeometry.h"
#include "platform/core/EventChannel.h"
#include "platform/core/Geometry.h"
#include "platform/core/MediaTime.h"

#include <QImage>

#include <memory>
#include <stop_token>
#include <vector>

namespace norvale {

namespace platform {
class Asset;
}

// One picture of the strip's generation, for the time it was asked for.
struct ThumbnailImage {
    platform::MediaTime time;
    QImage image;
};

struct ThumbnailStrip {
    struct Cell {
        int key = 0;
        platform::Rect frame;   // in the lane's coordinates
        friend bool operator==(const Cell&, const Cell&) = default;
    };

    double step = 0.5;                 // seconds between key times
    std::vector<Cell> cells;           // visible cells, left to right
    platform::Size cellSize;
    int keysPerCell = 0;               // steps one cell spans; 0 for an empty strip

    ThumbnailStrip() = default;
    // `aspect` is the picture's width / height (16:9 when unusable, else within 0.5 ... 2.5).
    ThumbnailStrip(const TimelineGeometry& geometry, double height, double aspect);

    // The key step for a recording of `durationSeconds` at `zoom`: a 120th of the recording but
    // at least 0.5 s, halved once per doubling of the zoom down to no less than 0.05 s.
    static double stepFor(double durationSeconds, double zoom);

    // The distinct keys of the cells, in cell order.
    std::vector<int> keys() const;

    // Makes a picture for each of `times` off the GUI thread (within `tolerance` either side,
    // at most `maximumSize`, turned as the track asks) and sends each into `channel`; a time
    // without a picture is logged and skipped. The channel is finished when all are made or once
    // `stop` is requested (checked before each picture).
    static void generateImages(std::shared_ptr<const platform::Asset> asset, std::vector<platform::MediaTime> times,
                               platform::Size maximumSize, platform::MediaTime tolerance,
                               platform::EventChannel<ThumbnailImage> channel, std::stop_token stop);

    friend bool operator==(const ThumbnailStrip&, const ThumbnailStrip&) = default;
};

}  // namespace norvale
