#pragma once
// A label on the editor's timeline where the noise handling of the take changed.

#include "session/NoiseEvent.h"

#include <string>
#include <vector>

namespace norvale {

struct NoiseMarker {
    double t = 0;   // seconds on the recording's timeline, never negative
    std::string label;

    // Events in any order; markers in time order, one per change into a state worth showing.
    // Non-finite times are skipped, negative ones shown at 0.
    static std::vector<NoiseMarker> markers(const std::vector<NoiseEvent>& events);

    friend bool operator==(const NoiseMarker&, const NoiseMarker&) = default;
};

}  // namespace norvale

template <>
struct std::hash<norvale::NoiseMarker> {
    size_t operator()(const norvale::NoiseMarker& m) const {
        return norvale::detail::hashCombine(norvale::detail::hashDouble(m.t), std::hash<std::string>()(m.label));
    }
};
