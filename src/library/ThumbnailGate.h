#pragma once
// Lets at most two thumbnail jobs run at a time; the others wait, first in, first out, and a
// waiter whose stop is requested leaves the line. Admission is a callback, so no thread blocks
// while it waits. Any thread.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace norvale {

class ThumbnailGate {
public:
    static constexpr int kLimit = 2;

    ThumbnailGate() = default;
    ThumbnailGate(const ThumbnailGate&) = delete;
    ThumbnailGate& operator=(const ThumbnailGate&) = delete;

    // Calls `admitted` exactly once: with true when the job may run (at once on this thread, or
    // later on the thread whose leave() hands it the slot), with false when `stop` is requested
    // first (at once when it already was). A job admitted must leave() exactly once; one turned
    // away must not.
    void enter(std::stop_token stop, std::function<void(bool)> admitted);
    // Ends an admitted job: its slot goes to the first waiter, or becomes free.
    void leave();

    int running() const;
    int waiting() const;

private:
    struct Waiter {
        uint64_t id = 0;
        std::function<void(bool)> admitted;
        std::unique_ptr<std::stop_callback<std::function<void()>>> onStop;
    };
    void cancel(uint64_t id);

    mutable std::mutex m_mutex;
    int m_running = 0;              // guarded by m_mutex
    std::deque<Waiter> m_waiting;   // guarded by m_mutex
    uint64_t m_nextId = 1;          // guarded by m_mutex
};

}  // namespace norvale
