#pragma once
// Watches whether the Space (virtual desktop) on which a take started is still the active one.
// GUI thread only.

#include <functional>

namespace norvale {

class SpaceTracking {
public:
    virtual ~SpaceTracking() = default;
    // Starts watching; `onChange` is told each change (true: the recorded Space is active),
    // never the state at the start.
    virtual void start(std::function<void(bool)> onChange) = 0;
    // Stops watching and drops the callback; no call follows.
    virtual void stop() = 0;
};

}  // namespace norvale
