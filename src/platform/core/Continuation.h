#pragma once
// Bridges callback-style work (a queue finishing a job, a device answering) into a coroutine
// on the GUI thread: `co_await continuation` suspends until someone calls resume(value) from
// any thread, then continues on the GUI thread. A stop_token given at creation ends the wait
// early with no value. Exactly one resume counts; later ones are ignored.

#include "platform/core/MainThreadScheduler.h"

#include <coroutine>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <functional>
#include <stop_token>

namespace norvale::platform {

template <class T>
class Continuation {
    struct State {
        std::mutex mutex;
        std::optional<T> value;          // guarded by mutex
        bool done = false;               // guarded by mutex
        std::coroutine_handle<> waiter;  // guarded by mutex
        std::optional<std::stop_callback<std::function<void()>>> onStop;
    };

public:
    explicit Continuation(std::stop_token stop = {}) : m_state(std::make_shared<State>()) {
        if (stop.stop_possible()) {
            std::weak_ptr<State> weak = m_state;
            m_state->onStop.emplace(stop, std::function<void()>([weak] {
                if (auto s = weak.lock()) finish(*s, std::nullopt);
            }));
        }
    }

    // Delivers the result; safe from any thread, at most once effective.
    void resume(T value) const { finish(*m_state, std::move(value)); }
    bool isDone() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->done;
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const {
            std::lock_guard lock(state->mutex);
            return state->done;
        }
        bool await_suspend(std::coroutine_handle<> h) {
            std::lock_guard lock(state->mutex);
            if (state->done) return false;
            state->waiter = h;
            return true;
        }
        // No value when the wait was cancelled.
        std::optional<T> await_resume() {
            std::lock_guard lock(state->mutex);
            return std::move(state->value);
        }
    };
    Awaiter operator co_await() const { return Awaiter{m_state}; }

private:
    static void finish(State& s, std::optional<T> value) {
        std::coroutine_handle<> waiter;
        {
            std::lock_guard lock(s.mutex);
            if (s.done) return;
            s.done = true;
            s.value = std::move(value);
            waiter = std::exchange(s.waiter, {});
        }
        if (waiter) postToMainThread([waiter] { waiter.resume(); });
    }

    std::shared_ptr<State> m_state;
};

}  // namespace norvale::platform
