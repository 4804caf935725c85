/*
 * Maps a level linearly onto a 0 to 1 bar, and derives both the coloured segments and the marker
 * offset from that one position, so they agree.
 */
#include "audio/MeterScale.h"

#include <algorithm>
#include <cmath>

namespace norvale::MeterScale {

namespace {
constexpr double kFloorDb = -60.0;
}

double position(double db) {
    if (std::isnan(db)) return 0;
    return std::clamp((db - kFloorDb) / -kFloorDb, 0.0, 1.0);
}

std::vector<Segment> segments(double db) {
    struct ZoneSpan { Zone zone; double start; double end; };
    static constexpr ZoneSpan kZones[] = {
        {Zone::green, 0.0, kYellowStart}, {Zone::yellow, kYellowStart, kRedStart}, {Zone::red, kRedStart, 1.0}};
    const double p = position(db);
    std::vector<Segment> result;
    for (const ZoneSpan& z : kZones) {
        const double end = std::min(p, z.end);
        // Zones the level has not reached are dropped: -6 dB gives position 0.9, so green is
        // whole, yellow ends at 0.9 and red is absent.
        if (z.start < end) result.push_back(Segment{z.zone, z.start, end});
    }
    return result;
}

std::optional<double> markerOffset(double db, double barWidth, double markerWidth) {
    // The negated comparisons also reject NaN, and they guarantee the clamp below a positive upper
    // bound.
    if (!(db > kFloorDb) || !(barWidth > markerWidth)) return std::nullopt;
    const double x = position(db) * barWidth - markerWidth / 2;
    return std::clamp(x, 0.0, barWidth - markerWidth);
}

}  // namespace norvale::MeterScale
