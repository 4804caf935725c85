#pragma once
// The transport's playback rate: 0 stopped, 1 normal playback, otherwise a shuttle speed.

namespace norvale {

struct Shuttle {
    float rate = 0;
    friend bool operator==(const Shuttle&, const Shuttle&) = default;
};

}  // namespace norvale
