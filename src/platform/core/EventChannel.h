#pragma once
// A stream of events from producers on any thread to one consumer coroutine on the GUI thread.
// `co_await channel.next()` yields the next event, or nothing once the channel is finished and
// drained. Events sent after finish() are dropped. A bounded channel keeps only the newest
// `bound` undelivered events: a consumer that falls behind loses the oldest.

#include "platform/core/MainThreadScheduler.h"

#include <coroutine>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace norvale::platform {

template <class T>
class EventChannel {
    struct State {
        std::mutex mutex;
        std::deque<T> events;            // guarded by mutex
        bool finished = false;           // guarded by mutex
        std::coroutine_handle<> waiter;  // guarded by mutex
        size_t bound = 0;                // 0: unbounded
    };

public:
    EventChannel() : m_state(std::make_shared<State>()) {}
    // Keeps at most `newest` undelivered events (at least 1).
    static EventChannel bounded(size_t newest) {
        EventChannel channel;
        channel.m_state->bound = newest == 0 ? 1 : newest;
        return channel;
    }

    void send(T event) const {
        std::coroutine_handle<> waiter;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->finished) return;
            m_state->events.push_back(std::move(event));
            if (m_state->bound != 0 && m_state->events.size() > m_state->bound) m_state->events.pop_front();
            waiter = std::exchange(m_state->waiter, {});
        }
        if (waiter) postToMainThread([waiter] { waiter.resume(); });
    }

    void finish() const {
        std::coroutine_handle<> waiter;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->finished) return;
            m_state->finished = true;
            waiter = std::exchange(m_state->waiter, {});
        }
        if (waiter) postToMainThread([waiter] { waiter.resume(); });
    }

    bool isFinished() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->finished;
    }

    struct NextAwaiter {
        std::shared_ptr<State> state;
        bool await_ready() const {
            std::lock_guard lock(state->mutex);
            return !state->events.empty() || state->finished;
        }
        bool await_suspend(std::coroutine_handle<> h) {
            std::lock_guard lock(state->mutex);
            if (!state->events.empty() || state->finished) return false;
            state->waiter = h;
            return true;
        }
        std::optional<T> await_resume() {
            std::lock_guard lock(state->mutex);
            if (state->events.empty()) return std::nullopt;
            T event = std::move(state->events.front());
            state->events.pop_front();
            return event;
        }
    };
    // One consumer at a time.
    NextAwaiter next() const { return NextAwaiter{m_state}; }

private:
    std::shared_ptr<State> m_state;
};

}  // namespace norvale::platform
