#pragma once
// A closed interval lower ... upper of seconds or points, as the timeline's layout hands it on.

namespace norvale {

struct ClosedRange {
    double lower = 0;
    double upper = 0;
    friend bool operator==(const ClosedRange&, const ClosedRange&) = default;
};

}  // namespace norvale
