/*
 * Lays out the picture cells of the visible part of a timeline and makes the pictures for them.
 * The constructor derives the key step from duration and zoom, then walks a grid of equal cells
 * and gives each the key nearest its middle. keys() reduces the cells to the distinct keys.
 * generateImages() is independent of any strip: it works on a thread pool thread and reports
 * through the channel it is given.
 */
#include "editor/ThumbnailStrip.h"

#include "platform/core/Logger.h"
#include "platform/media/Asset.h"
#include "platform/media/ImageGenerator.h"

#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace norvale {

using namespace platform;

namespace {

constexpr double kCellsAtFullView = 120;
constexpr double kLongestFineStep = 0.5;
constexpr double kFinestStep = 0.05;
constexpr double kDefaultAspect = 16.0 / 9.0;

// Shares the picture's planes with the image instead of copying them.
QImage imageOf(const PixelBuffer& picture) {
    // The heap copy of the buffer keeps the planes alive for as long as the image data is in use;
    // QImage calls the cleanup function, which deletes it, when the last image sharing the data
    // goes away.
    auto* holder = new PixelBuffer(picture);
    return QImage(holder->planeData(0), holder->width(), holder->height(), holder->bytesPerRow(0), QImage::Format_RGB32,
                  [](void* p) { delete static_cast<PixelBuffer*>(p); }, holder);
}

}  // namespace

double ThumbnailStrip::stepFor(double durationSeconds, double zoom) {
    if (!std::isfinite(durationSeconds) || durationSeconds <= 0) return kLongestFineStep;
    double base = std::max(durationSeconds / kCellsAtFullView, kLongestFineStep);
    if (std::isfinite(zoom) && zoom >= 2) {
        // Both logarithms are floored, so the step is only ever halved whole times and the keys of
        // a coarser step remain keys of a finer one. For 600 s the base is 5 s: zoom 8 halves it
        // three times to 0.625 s, and a zoom of 1000 stops after six halvings at about 0.078 s,
        // since a seventh would fall below kFinestStep.
        const double k = std::min(std::floor(std::log2(base / kFinestStep)), std::floor(std::log2(zoom)));
        base /= std::exp2(std::max(0.0, k));
    }
    return base;
}

ThumbnailStrip::ThumbnailStrip(const TimelineGeometry& geometry, double height, double aspect) {
    const double d = geometry.durationSeconds();
    const double vs = geometry.visibleStart, ve = geometry.visibleEnd;
    const double span = ve - vs;
    const double w = geometry.width, inset = geometry.inset;
    step = stepFor(d, span > 0 ? d / span : 1);
    const double p = span > 0 ? (w - 2 * inset) / span : 0;
    // An unusable geometry returns here with no cells and keysPerCell at 0, but with the step
    // already set.
    if (!(span > 0) || !(height > 0) || !(w > 2 * inset) || !(d > 0) || !(p > 0) || !std::isfinite(p)) return;

    const double a = std::isfinite(aspect) && aspect > 0 ? std::clamp(aspect, 0.5, 2.5) : kDefaultAspect;
    const double cw = a * height;
    cellSize = Size{cw, height};
    const double u = cw / p;   // seconds one cell spans
    keysPerCell = static_cast<int>(std::max(1.0, std::ceil(u / step)));
    // Cells are counted from time zero, not from the visible start, so scrolling moves them
    // without changing their keys. With 4 s cells and 10 to 20 s visible, cells 2 to 4 are made;
    // cell 2 starts at 8 s and so hangs out to the left of the inset. A cell starting exactly at
    // the visible end is left out.
    const double first = std::floor(vs / u);
    const double last = std::max(first, std::ceil(ve / u) - 1);
    const double maxIndex = std::floor(d / step);
    for (double i = first; i <= last; ++i) {
        const double start = i * u;
        // Takes the step nearest the cell's middle, held to the last step within the recording.
        // Cell 2 of 4 s at a step of 0.5 s has its middle at 10 s: index 20, key 6000.
        const double keyIndex = std::clamp(std::round((start + u / 2) / step), 0.0, maxIndex);
        const double key = std::round(keyIndex * step * 600);
        cells.push_back(Cell{std::isfinite(key) ? static_cast<int>(key) : 0, Rect(inset + (start - vs) * p, 0, cw, height)});
    }
}

std::vector<int> ThumbnailStrip::keys() const {
    std::vector<int> out;
    for (const Cell& cell : cells)
        if (std::find(out.begin(), out.end(), cell.key) == out.end()) out.push_back(cell.key);
    return out;
}

void ThumbnailStrip::generateImages(std::shared_ptr<const Asset> asset, std::vector<MediaTime> times, Size maximumSize,
                                    MediaTime tolerance, EventChannel<ThumbnailImage> channel, std::stop_token stop) {
    // The task outlives this call, so it owns its captures and shares ownership of the asset.
    QThreadPool::globalInstance()->start([asset = std::move(asset), times = std::move(times), maximumSize, tolerance,
                                          channel, stop] {
        if (asset) {
            ImageGenerator::generateImages(*asset, times, maximumSize, tolerance, tolerance, stop,
                                           [&](MediaTime requested, Expected<PixelBuffer, MediaError> picture) {
                if (!picture) {
                    logDebug(lcEditor(), QStringLiteral("No thumbnail at %1 s: %2")
                                             .arg(requested.seconds(), 0, 'f', 6)
                                             .arg(picture.error().description));
                    return;
                }
                channel.send(ThumbnailImage{requested, imageOf(*picture)});
            });
        }
        // Reached for a null asset too, so the receiver still learns that no more pictures will
        // come.
        channel.finish();
    });
}

}  // namespace norvale
