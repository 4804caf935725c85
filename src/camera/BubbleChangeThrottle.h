#pragma once
// The rate limit of the bubble's change reports: at most one report per 1/30 s; a change that
// comes sooner waits for the rest of that interval, and the newest waiting change wins. Times
// are nanoseconds of the scheduler's clock. A value; the bubble controller keeps one.

#include "session/BubbleSnapshot.h"

#include <cstdint>
#include <optional>

namespace norvale {

struct BubbleChangeThrottle {
    static constexpr int64_t kIntervalNs = 1'000'000'000 / 30;
    static constexpr int64_t kToleranceNs = 1'000;

    struct Outcome {
        enum class Kind { emitNow, scheduleFlush, nothing };
        Kind kind = Kind::nothing;
        int64_t delayNs = 0;   // scheduleFlush only: when to flush the pending snapshot
        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    std::optional<BubbleSnapshot> lastEmitted;
    std::optional<BubbleSnapshot> pending;
    std::optional<int64_t> lastEmitTimeNs;

    Outcome offer(const BubbleSnapshot& snapshot, int64_t nowNs);
    // Takes the pending snapshot as emitted at `nowNs`; none when nothing waits.
    std::optional<BubbleSnapshot> takePending(int64_t nowNs);

    friend bool operator==(const BubbleChangeThrottle&, const BubbleChangeThrottle&) = default;
};

}  // namespace norvale
