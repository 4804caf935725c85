#pragma once
// Stands in for the heap trim of FreedMemory while it lives: trims are counted, with the threads
// they ran on, and their settling delay waits on a manual clock the test advances. Header-only
// so other folders' tests can use it. GUI thread.

#include "platform/core/FreedMemory.h"
#include "platform/core/ManualScheduler.h"

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace norvale::testing {

class CountingTrim {
public:
    CountingTrim() {
        platform::FreedMemory::setTrimForTesting(
            [runs = m_runs] {
                std::lock_guard lock(runs->mutex);
                runs->threads.push_back(std::this_thread::get_id());
            },
            &scheduler);
    }
    ~CountingTrim() { platform::FreedMemory::setTrimForTesting({}, nullptr); }
    CountingTrim(const CountingTrim&) = delete;
    CountingTrim& operator=(const CountingTrim&) = delete;

    size_t count() const {
        std::lock_guard lock(m_runs->mutex);
        return m_runs->threads.size();
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(m_runs->mutex);
        return m_runs->threads;
    }
    // A trim waits out its settling delay.
    bool isWaiting() const { return scheduler.pendingCount() > 0; }
    // Ends the settling delay of a waiting trim: it starts on its worker.
    void settle() { scheduler.advanceNs(platform::FreedMemory::kSettleDelayNs); }

    platform::ManualScheduler scheduler;

private:
    struct Runs {
        mutable std::mutex mutex;
        std::vector<std::thread::id> threads;   // guarded by mutex
    };
    const std::shared_ptr<Runs> m_runs = std::make_shared<Runs>();
};

}  // namespace norvale::testing
