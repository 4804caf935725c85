#pragma once
// Watches whether the recorded desktop ("Space") is the active one. GUI thread.

#include <functional>

namespace norvale {

class SpaceTracking {
public:
    virtual ~SpaceTracking() = default;
    // Calls `onChange` each time the state changes; no initial call.
    virtual void start(std::function<void(bool isActive)> onChange) = 0;
    // Drops the handler; no call after it.
    virtual void stop() = 0;
};

}  // namespace norvale
