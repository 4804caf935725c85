/*
 * Keeps tasks in an unsorted list and runs them only inside advanceNs, which steps the manual
 * clock from one due time to the next. Entries share a cancel flag with their handles. The mutex
 * guards the list and is released while a task runs, so tasks can schedule more work.
 */
#include "platform/core/ManualScheduler.h"

#include <algorithm>

namespace norvale::platform {

TimerHandle ManualScheduler::after(int64_t delayNs, std::function<void()> task) {
    return schedule(std::max<int64_t>(delayNs, 0), 0, std::move(task));
}

TimerHandle ManualScheduler::every(int64_t intervalNs, std::function<void()> task) {
    // At least 1 ns, because an interval of 0 marks a one-shot entry.
    const int64_t interval = std::max<int64_t>(intervalNs, 1);
    return schedule(interval, interval, std::move(task));
}

TimerHandle ManualScheduler::schedule(int64_t delayNs, int64_t intervalNs, std::function<void()> task) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(m_mutex);
    m_entries.push_back({m_clock.nowNs() + delayNs, m_nextOrder++, intervalNs, std::move(task), cancelled});
    return TimerHandle(cancelled);
}

size_t ManualScheduler::pendingCount() const {
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_entries.begin(), m_entries.end(),
                                             [](const Entry& e) { return !e.cancelled->load(); }));
}

// With a 10 ns repeat and a 25 ns one-shot, advancing by 30 runs tasks at 10, 20, 25 and 30. Work
// added by a task also runs if due by the target.
void ManualScheduler::advanceNs(int64_t ns) {
    const int64_t target = m_clock.nowNs() + std::max<int64_t>(ns, 0);
    for (;;) {
        Entry entry;
        {
            std::lock_guard lock(m_mutex);
            std::erase_if(m_entries, [](const Entry& e) { return e.cancelled->load(); });
            auto it = std::min_element(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
                return a.dueNs != b.dueNs ? a.dueNs < b.dueNs : a.order < b.order;
            });
            if (it == m_entries.end() || it->dueNs > target) break;
            entry = std::move(*it);
            m_entries.erase(it);
        }
        if (entry.dueNs > m_clock.nowNs()) m_clock.setNs(entry.dueNs);
        entry.task();
        if (entry.intervalNs > 0 && !entry.cancelled->load()) {
            std::lock_guard lock(m_mutex);
            // Counts from the due time, so repeats don't drift; the new order number puts it
            // behind entries already due then.
            entry.dueNs += entry.intervalNs;
            entry.order = m_nextOrder++;
            m_entries.push_back(std::move(entry));
        }
    }
    m_clock.setNs(target);
}

}  // namespace norvale::platform
