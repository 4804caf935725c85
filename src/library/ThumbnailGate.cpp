#include "library/ThumbnailGate.h"

#include <algorithm>

namespace norvale {

void ThumbnailGate::enter(std::stop_token stop, std::function<void(bool)> admitted) {
    if (stop.stop_requested()) {
        admitted(false);
        return;
    }
    uint64_t id = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_running < kLimit) {
            ++m_running;
            id = 0;
        } else {
            id = m_nextId++;
            m_waiting.push_back({id, std::move(admitted), nullptr});
        }
    }
    if (id == 0) {
        admitted(true);
        return;
    }
    if (!stop.stop_possible()) return;
    // Registered outside the lock: a stop requested meanwhile runs cancel() right here.
    auto onStop = std::make_unique<std::stop_callback<std::function<void()>>>(
        stop, std::function<void()>([this, id] { cancel(id); }));
    std::unique_lock lock(m_mutex);
    const auto it = std::find_if(m_waiting.begin(), m_waiting.end(), [id](const Waiter& w) { return w.id == id; });
    if (it != m_waiting.end()) {
        it->onStop = std::move(onStop);
        return;
    }
    // Admitted or cancelled already; the callback goes away without the lock held, since
    // destroying it waits for a cancel() still running on another thread.
    lock.unlock();
    onStop.reset();
}

void ThumbnailGate::leave() {
    Waiter next;
    {
        std::lock_guard lock(m_mutex);
        if (m_waiting.empty()) {
            if (m_running > 0) --m_running;
            return;
        }
        next = std::move(m_waiting.front());
        m_waiting.pop_front();
    }
    next.onStop.reset();
    next.admitted(true);
}

void ThumbnailGate::cancel(uint64_t id) {
    Waiter gone;
    {
        std::lock_guard lock(m_mutex);
        const auto it = std::find_if(m_waiting.begin(), m_waiting.end(), [id](const Waiter& w) { return w.id == id; });
        if (it == m_waiting.end()) return;
        gone = std::move(*it);
        m_waiting.erase(it);
    }
    gone.admitted(false);
    // Runs inside this very stop callback when it owns it: destroying it here does not wait.
    gone.onStop.reset();
}

int ThumbnailGate::running() const {
    std::lock_guard lock(m_mutex);
    return m_running;
}

int ThumbnailGate::waiting() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_waiting.size());
}

}  // namespace norvale
