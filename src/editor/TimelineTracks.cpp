/*
 * Turns a geometry and the lanes' data into ticks, bars, a picture and a text, without painting or
 * storing anything. The ruler steps in whole multiples of its interval and the waveform in whole
 * bins of one point, both counted from time zero, so marks keep their source times while the view
 * scrolls. Geometries with no usable span or scale give empty lists.
 */
#include "editor/TimelineTracks.h"

#include "platform/core/MediaTime.h"
#include "session/Formatters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace norvale {

std::vector<TimelineTracks::Tick> TimelineTracks::rulerTicks(const TimelineGeometry& geometry) {
    std::vector<Tick> ticks;
    const double interval = geometry.rulerInterval(kRulerMinimumSpacing);
    // The negated comparisons also catch NaN. An interval of 0 would keep the loop below from ever
    // ending.
    if (!(interval > 0) || !(geometry.visibleSpan() > 0)) return ticks;
    // Each time is computed as k * interval, so rounding errors do not add up along the ruler.
    // With a start of 7 s and an interval of 5 s, the first tick is at 5 s, left of the window, so
    // a label reaching into view is kept.
    for (double k = std::floor(geometry.visibleStart / interval); k * interval <= geometry.visibleEnd + 0.001; k += 1) {
        const double t = k * interval;
        // Rounding to a whole tenth first gives the label an exact time: 1.5 s becomes 15 * 60 =
        // 900 at timescale 600.
        QString label = interval < 1
                            ? formatTenths(platform::MediaTime(static_cast<int64_t>(std::round(10 * t)) * 60, 600))
                            : formatClock(t, false);
        ticks.push_back({t, geometry.x(t), std::move(label)});
    }
    return ticks;
}

// Only the neighbours on either side of `key` can be nearest, so one map search is enough. The
// returned pointer refers into `thumbnails` and is valid only while that entry exists.
const QImage* TimelineTracks::thumbnail(const std::map<int, QImage>& thumbnails, int key, int radius) {
    auto after = thumbnails.lower_bound(key);
    if (after != thumbnails.end() && after->first == key) return &after->second;
    const QImage* best = nullptr;
    long bestDistance = 0;
    // The key before comes first in the map's order, so it wins a tie.
    if (after != thumbnails.begin()) {
        auto before = std::prev(after);
        best = &before->second;
        bestDistance = static_cast<long>(key) - before->first;
    }
    if (after != thumbnails.end()) {
        const long distance = static_cast<long>(after->first) - key;
        if (!best || distance < bestDistance) {
            best = &after->second;
            bestDistance = distance;
        }
    }
    return best && bestDistance <= radius ? best : nullptr;
}

double TimelineTracks::waveformLevel(float peak) {
    if (!(peak > 0) || !std::isfinite(peak)) return 0;
    // Full scale is 0 dB and gives 1; a peak of 0.1 is -20 dB and gives 28 / 48, about 0.58.
    // Louder peaks are limited to 1 below.
    const double level = (20 * std::log10(static_cast<double>(peak)) - kWaveformFloorDb) / -kWaveformFloorDb;
    return level > 0 ? std::min(1.0, level) : 0;
}

std::vector<QRectF> TimelineTracks::waveformBars(const WaveformState& waveform, const TimelineGeometry& geometry,
                                                 double height, double fromX, double toX) {
    std::vector<QRectF> bars;
    const double p = geometry.pointsPerSecond();
    if (!waveform.isReady() || !(p > 0) || !std::isfinite(p)) return bars;
    // Bins start at whole multiples of 1 / p seconds, so scrolling does not regroup the samples.
    // At 10 points per second and a start of 1.25 s, the first bin is 12 and bin 0 lies half a
    // point left of the inset.
    const double first = std::floor(geometry.visibleStart * p);
    const double count = std::ceil(geometry.visibleEnd * p) - first;
    if (!(count >= 1)) return bars;
    const double origin = geometry.inset + first - geometry.visibleStart * p;   // x of bin 0
    // Only the exposed columns: bins whose 1-point bar meets fromX ... toX.
    const double lo = std::max(0.0, std::floor(fromX - origin) - 1);
    // One spare bin on each side covers bars that only partly meet the exposed strip, and the
    // limits keep the request within the window.
    const double hi = std::min(count, std::ceil(toX - origin) + 1);
    if (!(hi > lo)) return bars;
    const int n = static_cast<int>(hi - lo);
    // The loop below reads n entries, so it relies on at least that many values coming back.
    const std::vector<float> values = waveform.peaks.bins(n, (first + lo) / p, 1 / p);
    bars.reserve(values.size());
    for (int i = 0; i < n; ++i) {
        const double m = std::max(0.5, waveformLevel(values[static_cast<size_t>(i)]) * (height / 2 - 2));
        bars.emplace_back(origin + lo + i, height / 2 - m, 1, 2 * m);
    }
    return bars;
}

QString TimelineTracks::noiseMarkersValue(const std::vector<NoiseMarker>& markers) {
    if (markers.empty()) return QStringLiteral("None");
    QStringList parts;
    for (const NoiseMarker& m : markers)
        parts << QString::fromStdString(m.label) + QStringLiteral(" at ") + formatClock(m.t, false);
    return parts.join(QStringLiteral(", "));
}

}  // namespace norvale
