#pragma once
// Changes reported while a take is paused: the latest one of each pause is held back and
// written, once the pause has ended, at the recording time where that pause cut the take.
// Shared by the event logs and the bubble track logger; a value guarded by its logger's mutex.

#include "platform/core/MediaTime.h"
#include "recording/RecordingClock.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace norvale {

template <class Value>
struct PausedChanges {
    struct Held {
        Value value;
        platform::MediaTime time;   // host time at which the change was reported
        bool isLogged = false;
    };

    std::map<int, Held> held;   // by pause index; entries are never removed during a take

    void hold(Value value, platform::MediaTime at, int pause, bool isLogged) {
        held.insert_or_assign(pause, Held{std::move(value), at, isLogged});
    }

    // The first unwritten change, in pause order, whose pause has ended, marked as written:
    // its time (since `anchor`) is where the pause cut the take.
    std::optional<std::pair<platform::MediaTime, Value>> nextReleasedChange(
        platform::MediaTime anchor, const std::vector<RecordingClock::Pause>& pauses) {
        for (auto& [index, entry] : held) {
            if (entry.isLogged || index < 0 || static_cast<size_t>(index) >= pauses.size()) continue;
            if (!pauses[static_cast<size_t>(index)].end) continue;
            RecordingClock clock(anchor);
            clock.pauses = pauses;
            const auto cut = clock.recordingTimeOfPause(index);
            if (!cut) continue;
            entry.isLogged = true;
            return std::make_pair(*cut - anchor, entry.value);
        }
        return std::nullopt;
    }

    // The pause rules for one change at host time `h`: the seconds since the anchor at which
    // to write it now, or none when it is held back (or dropped as older than the held one).
    std::optional<double> stamp(const Value& value, platform::MediaTime h, platform::MediaTime anchor,
                                const std::optional<RecordingClock>& current) {
        const RecordingClock clock = current ? *current : RecordingClock(anchor);
        const platform::MediaTime a = clock.anchor;
        const RecordingClock::PauseOffset where = clock.pauseOffset(h);
        if (where.isPaused) {
            const auto existing = held.find(where.index);
            if (existing != held.end() && h < existing->second.time) return std::nullopt;
            const auto cut = clock.recordingTimeOfPause(where.index);
            hold(value, h, where.index, cut.has_value());
            if (!cut) return std::nullopt;
            return clampedSeconds(*cut - a);
        }
        return clampedSeconds(clock.recordingTime(h) - a);
    }

    // Seconds that are negative or not a number become 0.
    static double clampedSeconds(platform::MediaTime t) {
        const double s = t.seconds();
        return s > 0 ? s : 0;
    }
};

}  // namespace norvale
