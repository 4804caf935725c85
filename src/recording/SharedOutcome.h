#pragma once
// The result of one piece of asynchronous work that several coroutines wait for: each waiter
// resumes on the GUI thread with a copy once the result is set, also when it waits afterwards.

#include "platform/core/Continuation.h"

#include <mutex>
#include <optional>
#include <vector>

namespace norvale {

template <class T>
class SharedOutcome {
public:
    // The first result counts; later ones are ignored.
    void set(T value) {
        std::vector<platform::Continuation<T>> waiters;
        {
            std::lock_guard lock(m_mutex);
            if (m_value) return;
            m_value = value;
            waiters.swap(m_waiters);
        }
        for (const auto& w : waiters) w.resume(value);
    }

    std::optional<T> peek() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

    platform::Continuation<T> waiter() {
        platform::Continuation<T> continuation;
        std::lock_guard lock(m_mutex);
        if (m_value) {
            continuation.resume(*m_value);
        } else {
            m_waiters.push_back(continuation);
        }
        return continuation;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<T> m_value;                             // guarded by m_mutex
    std::vector<platform::Continuation<T>> m_waiters;     // guarded by m_mutex
};

}  // namespace norvale
