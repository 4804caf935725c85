#include "camera/BubbleChangeThrottle.h"

#include <utility>

namespace norvale {

BubbleChangeThrottle::Outcome BubbleChangeThrottle::offer(const BubbleSnapshot& snapshot, int64_t nowNs) {
    if (lastEmitted == snapshot) {
        // Back where the last report left it: whatever waited is moot.
        pending.reset();
        return {};
    }
    if (!lastEmitTimeNs || nowNs - *lastEmitTimeNs >= kIntervalNs - kToleranceNs) {
        lastEmitted = snapshot;
        lastEmitTimeNs = nowNs;
        pending.reset();
        return {Outcome::Kind::emitNow, 0};
    }
    const bool wasPending = pending.has_value();
    pending = snapshot;
    if (wasPending) return {};   // the flush already scheduled sends the newest
    return {Outcome::Kind::scheduleFlush, kIntervalNs - (nowNs - *lastEmitTimeNs)};
}

std::optional<BubbleSnapshot> BubbleChangeThrottle::takePending(int64_t nowNs) {
    if (!pending) return std::nullopt;
    lastEmitted = pending;
    lastEmitTimeNs = nowNs;
    return std::exchange(pending, std::nullopt);
}

}  // namespace norvale
