#pragma once
// A cut proposed when a session is opened (for now only for stretches spent on another
// workspace than the recorded one), which the user switches on or off.

#include "platform/core/TimeRange.h"
#include "session/TimeRangeHash.h"

namespace norvale {

struct SuggestedCut {
    enum class Reason { offSpace };

    platform::TimeRange range;   // source time
    Reason reason = Reason::offSpace;
    bool applied = true;

    friend bool operator==(const SuggestedCut&, const SuggestedCut&) = default;
};

}  // namespace norvale

template <>
struct std::hash<norvale::SuggestedCut> {
    size_t operator()(const norvale::SuggestedCut& c) const {
        return norvale::detail::hashCombine(norvale::detail::hashTimeRange(c.range), std::hash<bool>()(c.applied));
    }
};
