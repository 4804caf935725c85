#pragma once
// Keeps the noise indicator from flickering: a candidate state takes over only after it has
// been proposed for 0.2 s without interruption (three blocks of 0.1 s) and the current state
// has lasted 1.5 s.

#include "session/NoiseIndicator.h"

#include <optional>

namespace norvale {

struct NoiseHysteresis {
    // The margins absorb rounding in block times computed as (index + 1) × 0.1.
    static constexpr double kPendingSeconds = 0.199999999;
    static constexpr double kMinimumStateSeconds = 1.499999999;

    struct Pending {
        NoiseIndicator state;
        double since = 0;
        friend bool operator==(const Pending&, const Pending&) = default;
    };

    NoiseIndicator state = NoiseIndicator::clean();
    std::optional<double> stateSince;
    std::optional<Pending> pending;

    // A candidate at time `t` (seconds); returns the new state when it switches.
    std::optional<NoiseIndicator> update(const NoiseIndicator& candidate, double t);

    friend bool operator==(const NoiseHysteresis&, const NoiseHysteresis&) = default;
};

}  // namespace norvale
