#pragma once
// Decides which samples of a lane lie between the start and the stop of a take: refuses
// samples before the anchor (optionally holding the latest to write at the start, or taking at
// the start one that comes late when none was held), at or after
// the stop time, and out of order; optionally remembers the last sample taken so it can be
// repeated at the stop. A value owned by one lane, used on that lane's queue.

#include "platform/core/MediaTime.h"

#include <cmath>
#include <optional>
#include <utility>

namespace norvale {

template <class Sample>
struct SampleGate {
    bool holdsLatestBeforeAnchor = false;
    std::optional<double> repeatWindow;   // seconds; +infinity repeats whenever taken before the stop
    std::optional<platform::MediaTime> anchor;
    std::optional<platform::MediaTime> stopTime;
    std::optional<platform::MediaTime> lastStart;
    std::optional<Sample> held;
    std::optional<Sample> last;

    SampleGate() = default;
    SampleGate(bool holdsLatest, std::optional<double> window) : holdsLatestBeforeAnchor(holdsLatest), repeatWindow(window) {}

    // Whether the sample from `start` to `end` belongs to the take; takes it when it does.
    bool admit(const Sample& sample, platform::MediaTime start, platform::MediaTime end) {
        if (!anchor) {
            if (holdsLatestBeforeAnchor) held = sample;
            return false;
        }
        if (stopTime && start >= *stopTime) return false;
        if (start < *anchor && !(end > *anchor)) return false;
        if (lastStart && start <= *lastStart) return false;
        lastStart = start;
        if (repeatWindow) last = sample;
        return true;
    }

    // Sets the anchor once; returns the held sample, to be written at the anchor.
    std::optional<std::pair<Sample, platform::MediaTime>> start(platform::MediaTime a) {
        if (anchor) return std::nullopt;
        anchor = a;
        if (!held) return std::nullopt;
        Sample sample = std::move(*held);
        held.reset();
        lastStart = a;
        if (repeatWindow) last = sample;
        return std::make_pair(std::move(sample), a);
    }

    // A sample from before the anchor that comes once the take has started (captured before
    // the start, delivered after it): while nothing has been taken, a gate that holds the latest
    // sample takes this one at the anchor instead, so the take still begins with it.
    std::optional<std::pair<Sample, platform::MediaTime>> admitLate(const Sample& sample, platform::MediaTime start) {
        if (!holdsLatestBeforeAnchor || !anchor || lastStart || !(start < *anchor)) return std::nullopt;
        if (stopTime && !(*anchor < *stopTime)) return std::nullopt;
        lastStart = *anchor;
        if (repeatWindow) last = sample;
        return std::make_pair(sample, *anchor);
    }

    // The earliest stop wins.
    void stop(platform::MediaTime x) {
        if (!stopTime || x < *stopTime) stopTime = x;
    }

    // The last sample and the stop time, when it was taken before the stop and within the window.
    std::optional<std::pair<Sample, platform::MediaTime>> sampleToRepeat() const {
        if (!anchor || !stopTime || !lastStart || !last || !repeatWindow) return std::nullopt;
        if (!(*lastStart < *stopTime)) return std::nullopt;
        const double since = (*stopTime - *lastStart).seconds();
        if (!(*repeatWindow >= since)) return std::nullopt;
        return std::make_pair(*last, *stopTime);
    }
};

}  // namespace norvale
