#pragma once
// What the timeline's lanes draw, worked out from one geometry: the ruler's ticks and labels,
// the picture a thumbnail cell shows while its own is missing, the waveform's bars (one per
// column) and the noise lane's spoken value. Pure functions on the GUI thread's values.

#include "editor/TimelineGeometry.h"
#include "editor/WaveformPeaks.h"
#include "session/NoiseMarker.h"

#include <QImage>
#include <QRectF>
#include <QString>

#include <map>
#include <vector>

namespace norvale {

struct TimelineTracks {
    static constexpr double kRulerMinimumSpacing = 64;
    static constexpr double kRulerTickLength = 5;
    // A peak at or below this level draws the smallest bar.
    static constexpr double kWaveformFloorDb = -48;

    struct Tick {
        double seconds = 0;
        double x = 0;
        QString label;   // tenths below one-second steps ("0:01.5"), else the clock ("1:05")
        friend bool operator==(const Tick&, const Tick&) = default;
    };

    // Every tick from the one at or before the visible start up to 1 ms past the visible end.
    static std::vector<Tick> rulerTicks(const TimelineGeometry& geometry);

    // The cell's own picture, else the cached one nearest to `key` within `radius` keys (the
    // lower key of two as near), else null.
    static const QImage* thumbnail(const std::map<int, QImage>& thumbnails, int key, int radius);

    // 0 for no sound ... 1 for full scale, on a decibel scale from the floor.
    static double waveformLevel(float peak);
    // One bar per column of the visible window, in a lane of `height` from y 0, only the columns
    // from `fromX` to `toX` (the exposed part). Empty unless the state is ready.
    static std::vector<QRectF> waveformBars(const WaveformState& waveform, const TimelineGeometry& geometry,
                                            double height, double fromX, double toX);

    // "None", or "Speech at 0:05, Noise removed at 1:10".
    static QString noiseMarkersValue(const std::vector<NoiseMarker>& markers);
};

}  // namespace norvale
