/*
 * Delays each switch of state until the candidate and the current state have both lasted long
 * enough.
 */
#include "audio/NoiseHysteresis.h"

namespace norvale {

std::optional<NoiseIndicator> NoiseHysteresis::update(const NoiseIndicator& candidate, double t) {
    if (!stateSince) stateSince = t;
    if (candidate == state) {
        pending.reset();
        return std::nullopt;
    }
    // A different candidate restarts the wait: one first proposed at 2.0 s can win at 2.2 s, if
    // the current state began by 0.7 s.
    if (!pending || !(pending->state == candidate)) pending = Pending{candidate, t};
    if (t - pending->since >= kPendingSeconds && t - *stateSince >= kMinimumStateSeconds) {
        state = candidate;
        stateSince = t;
        pending.reset();
        return state;
    }
    return std::nullopt;
}

}  // namespace norvale
