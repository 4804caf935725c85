/*
 * Maps host times to recording times by walking the ordered pause list and adding up the lengths
 * of the closed pauses. pauseOffset does this for a single time and recordingTime builds on it,
 * while runs makes its own walk in whole frames. beginPause and endPause keep the list in order,
 * which the early exits of both walks rely on.
 */
#include "recording/RecordingClock.h"

#include <cmath>
#include <limits>

namespace norvale {

using platform::MediaTime;
using platform::RoundingMethod;

RecordingClock::PauseOffset RecordingClock::pauseOffset(MediaTime t) const {
    MediaTime offset = MediaTime::zero();
    for (size_t i = 0; i < pauses.size(); ++i) {
        const Pause& pause = pauses[i];
        // A pause includes its start and excludes its end: with a pause from 10 to 14, time 10 is
        // paused and 14 is running with offset 4.
        if (!(t >= pause.start)) return PauseOffset::running(offset);
        if (!pause.end || !(t >= *pause.end)) return PauseOffset::paused(static_cast<int>(i), offset);
        offset += *pause.end - pause.start;
    }
    return PauseOffset::running(offset);
}

MediaTime RecordingClock::recordingTime(MediaTime t) const {
    const PauseOffset p = pauseOffset(t);
    // Recording time stands still during a pause: with pauses 10 to 14 and 20 to 25, host time 22
    // gives 20 - 4 = 16.
    if (p.isPaused) return pauses[static_cast<size_t>(p.index)].start - p.offset;
    return p.offset == MediaTime::zero() ? t : t - p.offset;
}

std::optional<MediaTime> RecordingClock::recordingTimeOfPause(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= pauses.size()) return std::nullopt;
    if (!pauses[static_cast<size_t>(index)].end) return std::nullopt;
    return recordingTime(pauses[static_cast<size_t>(index)].start);
}

std::vector<RecordingClock::Run> RecordingClock::runs(MediaTime from, int64_t n, double rate) const {
    std::vector<Run> result;
    if (n <= 0) return result;

    const double rounded = std::round(rate);
    const bool usableRate = rate > 0 && rounded > 0 && rounded <= std::numeric_limits<int32_t>::max();
    // Without a rate the buffer can't be divided, so its first frame decides whether all of it is
    // kept or dropped.
    if (!usableRate) {
        if (pauseOffset(from).isPaused) return result;
        result.push_back({0, n, recordingTime(from)});
        return result;
    }
    const auto ts = static_cast<int32_t>(rounded);

    // Floored so that the frame holding a pause's start is dropped and the one holding its end
    // is kept.
    auto frameIndex = [&](MediaTime x) -> int64_t {
        const MediaTime d = (x - from).convertScale(ts, RoundingMethod::towardNegativeInfinity);
        if (d.isNumeric()) return d.value < 1 ? 0 : std::min(d.value, n);
        return d > MediaTime::zero() ? n : 0;
    };
    MediaTime offset = MediaTime::zero();
    auto runTime = [&](int64_t next) {
        MediaTime time = from;
        if (next > 0) time = time + MediaTime(next, ts);
        if (offset != MediaTime::zero()) time = time - offset;
        return time;
    };

    int64_t next = 0;
    for (const Pause& pause : pauses) {
        // An empty pause would drop nothing but still split a run in two.
        if (pause.end && !(*pause.end > pause.start)) continue;
        const int64_t s = frameIndex(pause.start);
        if (s >= n) break;
        if (next < s) result.push_back({next, s, runTime(next)});
        if (!pause.end) return result;
        offset += *pause.end - pause.start;
        // At 10 frames a second from time 0, a pause from 0.25 to 0.55 gives frames 2 and 5. The
        // second run starts at frame 5, stamped 0.5 - 0.3 = 0.2, just where the first ended. A
        // pause that ended before the buffer gives 0 twice and only adds to the offset.
        next = std::max(next, frameIndex(*pause.end));
    }
    if (next < n) result.push_back({next, n, runTime(next)});
    return result;
}

double RecordingClock::elapsedSeconds(MediaTime t) const {
    const double s = (recordingTime(t) - anchor).seconds();
    return std::isfinite(s) && s >= 0 ? s : 0;
}

bool RecordingClock::beginPause(MediaTime t) {
    if (!pauses.empty() && !pauses.back().end) return false;
    if (!t.isNumeric()) return false;
    const MediaTime earliest = pauses.empty() ? anchor : *pauses.back().end;
    if (t < earliest) return false;
    pauses.push_back({t, std::nullopt});
    return true;
}

bool RecordingClock::endPause(MediaTime t) {
    if (pauses.empty() || pauses.back().end) return false;
    if (!t.isNumeric()) return false;
    // An end equal to the start is accepted; runs skips such a pause.
    if (t < pauses.back().start) return false;
    pauses.back().end = t;
    return true;
}

}  // namespace norvale
