#pragma once
// A scheduler on a manual clock for tests: nothing runs until the test advances the clock, and
// then due tasks run in time order on the test's thread.

#include "platform/core/Scheduler.h"

#include <mutex>
#include <vector>

namespace norvale::platform {

class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(int64_t startNs = 1'000 * kNsPerSecond) : m_clock(startNs) {}

    const Clock& clock() const override { return m_clock; }
    ManualClock& manualClock() { return m_clock; }
    TimerHandle after(int64_t delayNs, std::function<void()> task) override;
    TimerHandle every(int64_t intervalNs, std::function<void()> task) override;

    // Moves the clock forward by `ns`, running every task that falls due on the way at its
    // own due time.
    void advanceNs(int64_t ns);
    void advanceSeconds(double s) { advanceNs(secondsToNs(s)); }
    // Runs what is due now (tasks scheduled with a zero delay).
    void runDue() { advanceNs(0); }
    size_t pendingCount() const;

private:
    struct Entry {
        int64_t dueNs;
        uint64_t order;
        int64_t intervalNs;
        std::function<void()> task;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    TimerHandle schedule(int64_t delayNs, int64_t intervalNs, std::function<void()> task);

    ManualClock m_clock;
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;   // guarded by m_mutex
    uint64_t m_nextOrder = 0;       // guarded by m_mutex
};

}  // namespace norvale::platform
