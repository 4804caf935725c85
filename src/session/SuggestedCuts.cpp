/*
 * Derives time ranges from session records in two independent passes. The first sorts the Space
 * events, pairs each departure with the next return and merges stretches that meet; the second
 * filters and trims the manifest's gaps.
 */
#include "session/SuggestedCuts.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>

namespace norvale {

using platform::MediaTime;
using platform::TimeRange;

std::vector<SuggestedCut> suggestedCuts(const std::vector<SpaceEvent>& events, const MediaTime& duration) {
    // A total of 0 clamps every stretch to nothing, so a non-numeric or negative duration yields
    // no cuts.
    const double total = duration.isNumeric() ? std::max(duration.seconds(), 0.0) : 0.0;
    // A time that is not a number has no place in the order (and would break the sort).
    std::vector<SpaceEvent> ordered;
    std::copy_if(events.begin(), events.end(), std::back_inserter(ordered),
                 [](const SpaceEvent& e) { return !std::isnan(e.t); });
    // Stable, so events with equal times keep the order they were given in.
    std::stable_sort(ordered.begin(), ordered.end(), [](const SpaceEvent& a, const SpaceEvent& b) { return a.t < b.t; });

    std::vector<SuggestedCut> cuts;
    auto addStretch = [&](double from, double to) {
        // With a 4 s recording, leaving at 2 and returning at 5 gives a cut from 2 to 4.
        const double start = std::clamp(from, 0.0, total);
        const double end = std::clamp(to, 0.0, total);
        if (!(end > start)) return;
        const TimeRange range = TimeRange::fromStartEnd(MediaTime::fromSeconds(start), MediaTime::fromSeconds(end));
        // Stretches arrive in time order, so comparing with the last cut is enough. Away 2 to 5
        // and again 5 to 8 becomes one cut from 2 to 8.
        if (!cuts.empty() && range.start <= cuts.back().range.end()) {
            TimeRange& last = cuts.back().range;
            last = TimeRange::fromStartEnd(last.start, platform::max(last.end(), range.end()));
        } else {
            cuts.push_back({range, SuggestedCut::Reason::offSpace, true});
        }
    };

    std::optional<double> openStart;
    for (const SpaceEvent& e : ordered) {
        if (!e.onSpace) {
            if (!openStart) openStart = e.t;   // a second "left" keeps the earlier start
        } else if (openStart) {
            addStretch(*openStart, e.t);
            openStart.reset();
        }
    }
    // No return was seen, so the stretch runs to the end of the recording.
    if (openStart) addStretch(*openStart, total);
    return cuts;
}

std::vector<CameraGapRange> cameraGapRanges(const std::vector<SessionManifest::Gap>& gaps) {
    constexpr double kCameraFrame = 1.0 / 30.0;
    std::vector<CameraGapRange> ranges;
    for (const SessionManifest::Gap& gap : gaps) {
        if (gap.stream != "camera") continue;
        const double lower = gap.start + kCameraFrame;
        const double upper = gap.end.value_or(std::numeric_limits<double>::infinity());
        // A gap no longer than one frame vanishes: 10.00 to 10.02 would start at about 10.033,
        // after its own end.
        if (lower < upper) ranges.push_back({lower, upper});
    }
    return ranges;
}

}  // namespace norvale
