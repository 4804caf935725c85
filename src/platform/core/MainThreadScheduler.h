#pragma once
// Runs delays and timers on the GUI thread through the Qt event loop, on the real host clock.

#include "platform/core/Scheduler.h"

namespace norvale::platform {

class MainThreadScheduler final : public Scheduler {
public:
    static MainThreadScheduler& shared();
    const Clock& clock() const override { return SystemClock::shared(); }
    TimerHandle after(int64_t delayNs, std::function<void()> task) override;
    TimerHandle every(int64_t intervalNs, std::function<void()> task) override;
};

// Posts `task` to the GUI thread's event loop (never runs it inline).
void postToMainThread(std::function<void()> task);

}  // namespace norvale::platform
