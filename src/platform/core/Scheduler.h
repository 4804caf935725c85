#pragma once
// Delays, debounces and repeating timers go through a Scheduler so that tests can run them on
// a manual clock. SerialQueue and MainThreadScheduler run them in real time; ManualScheduler
// runs them when a test advances its clock.

#include "platform/core/HostClock.h"

#include <atomic>
#include <functional>
#include <memory>

namespace norvale::platform {

// Cancels a scheduled task or timer. Copies share the same task; destroying a handle does not
// cancel it.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<std::atomic<bool>> cancelled) : m_cancelled(std::move(cancelled)) {}
    void cancel() const { if (m_cancelled) m_cancelled->store(true); }
    bool isCancelled() const { return !m_cancelled || m_cancelled->load(); }
    bool isValid() const { return m_cancelled != nullptr; }

private:
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};

class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual const Clock& clock() const = 0;
    // Runs `task` once after `delayNs` (at once when <= 0, but never inline).
    virtual TimerHandle after(int64_t delayNs, std::function<void()> task) = 0;
    // Runs `task` every `intervalNs`, first after one interval, until cancelled.
    virtual TimerHandle every(int64_t intervalNs, std::function<void()> task) = 0;
    int64_t nowNs() const { return clock().nowNs(); }
};

}  // namespace norvale::platform
