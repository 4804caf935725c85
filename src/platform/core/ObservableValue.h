#pragma once
// A value that tells its observers when it really changes. It lives on the GUI thread: set()
// and observe() are called there, and observers run there, synchronously, once per change to a
// value that differs from the previous one (operator==). A stream from values() yields the
// current value first, then the latest value each time the consumer comes back, skipping
// changes that happened meanwhile and values equal to the one it last yielded; it ends when the
// ObservableValue is destroyed.

#include "platform/core/MainThreadScheduler.h"
#include "platform/core/SerialQueue.h"

#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace norvale::platform {

// Ends an observation when destroyed or cancelled; may outlive the value it observes.
class ObservationToken {
public:
    ObservationToken() = default;
    explicit ObservationToken(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    ObservationToken(ObservationToken&& other) noexcept : m_cancel(std::exchange(other.m_cancel, {})) {}
    ObservationToken& operator=(ObservationToken&& other) noexcept {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    ObservationToken(const ObservationToken&) = delete;
    ObservationToken& operator=(const ObservationToken&) = delete;
    ~ObservationToken() { cancel(); }

    void cancel() {
        if (auto cancel = std::exchange(m_cancel, {})) cancel();
    }
    bool isActive() const { return static_cast<bool>(m_cancel); }

private:
    std::function<void()> m_cancel;
};

template <class T>
class ObservableValue {
    struct StreamState {
        std::optional<T> pending;        // the newest value not yet yielded
        std::optional<T> lastYielded;
        bool finished = false;
        std::coroutine_handle<> waiter;
        bool resumePosted = false;
    };
    struct Observer {
        std::function<void(const T&)> function;
        bool active = true;   // false once its token ended, even during a notification
    };
    struct State {
        T value;
        uint64_t nextId = 1;
        std::map<uint64_t, std::shared_ptr<Observer>> observers;
        std::vector<std::weak_ptr<StreamState>> streams;
    };

public:
    explicit ObservableValue(T initial = T{}) : m_state(std::make_shared<State>(State{std::move(initial), 1, {}, {}})) {}
    ObservableValue(const ObservableValue&) = delete;
    ObservableValue& operator=(const ObservableValue&) = delete;
    ~ObservableValue() {
        for (auto& weak : m_state->streams) {
            if (auto stream = weak.lock()) {
                stream->finished = true;
                wake(stream);
            }
        }
    }

    const T& value() const {
        NORVALE_ASSERT_MAIN_THREAD();
        return m_state->value;
    }
    const T& operator*() const { return value(); }
    const T* operator->() const { return &value(); }

    // Stores `value`; observers and streams hear of it only when it differs from the current one.
    // Returns whether it changed.
    bool set(T value) {
        NORVALE_ASSERT_MAIN_THREAD();
        if (m_state->value == value) return false;
        m_state->value = std::move(value);
        // Observers added or removed by an observer take effect from the next change; a value set
        // again by an observer reaches everyone before this call's remaining observers see theirs.
        const T current = m_state->value;
        std::vector<std::shared_ptr<Observer>> observers;
        observers.reserve(m_state->observers.size());
        for (auto& entry : m_state->observers) observers.push_back(entry.second);
        std::erase_if(m_state->streams, [](const std::weak_ptr<StreamState>& weak) { return weak.expired(); });
        for (auto& weak : m_state->streams) {
            if (auto stream = weak.lock()) {
                stream->pending = current;
                wake(stream);
            }
        }
        std::weak_ptr<State> alive = m_state;
        for (auto& observer : observers) {
            auto state = alive.lock();
            if (!state || state->value != current) break;   // a newer value already went out
            if (observer->active) observer->function(current);
        }
        return true;
    }
    ObservableValue& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    // Calls `observer` with each new value until the token ends.
    [[nodiscard]] ObservationToken observe(std::function<void(const T&)> observer) {
        NORVALE_ASSERT_MAIN_THREAD();
        const uint64_t id = m_state->nextId++;
        auto entry = std::make_shared<Observer>(Observer{std::move(observer), true});
        m_state->observers.emplace(id, entry);
        std::weak_ptr<State> weak = m_state;
        return ObservationToken([weak, id, entry] {
            entry->active = false;
            if (auto state = weak.lock()) state->observers.erase(id);
        });
    }

    // A stream for one consumer coroutine on the GUI thread: `while (auto v = co_await s.next())`.
    class Stream {
    public:
        explicit Stream(std::shared_ptr<StreamState> state) : m_state(std::move(state)) {}
        struct NextAwaiter {
            std::shared_ptr<StreamState> state;
            bool await_ready() const { return streamReady(*state); }
            void await_suspend(std::coroutine_handle<> h) { state->waiter = h; }
            std::optional<T> await_resume() {
                state->waiter = {};
                if (!state->pending) return std::nullopt;
                state->lastYielded = std::exchange(state->pending, std::nullopt);
                return state->lastYielded;
            }
        };
        NextAwaiter next() const {
            NORVALE_ASSERT_MAIN_THREAD();
            return NextAwaiter{m_state};
        }

    private:
        std::shared_ptr<StreamState> m_state;
    };

    Stream values() {
        NORVALE_ASSERT_MAIN_THREAD();
        auto stream = std::make_shared<StreamState>();
        stream->pending = m_state->value;
        m_state->streams.push_back(stream);
        return Stream(stream);
    }

    size_t observerCount() const { return m_state->observers.size(); }

private:
    // A value equal to the last one yielded is no change to this consumer.
    static bool streamReady(StreamState& state) {
        if (state.pending && state.lastYielded && *state.pending == *state.lastYielded) state.pending.reset();
        return state.pending.has_value() || state.finished;
    }

    // Resumes a waiting consumer from the event loop, never inside set(), so that several changes
    // in one turn reach it as one.
    static void wake(const std::shared_ptr<StreamState>& stream) {
        if (!stream->waiter || stream->resumePosted) return;
        stream->resumePosted = true;
        std::weak_ptr<StreamState> weak = stream;
        postToMainThread([weak] {
            auto state = weak.lock();
            if (!state) return;
            state->resumePosted = false;
            if (!streamReady(*state)) return;   // changed back to what it last yielded: keep waiting
            if (auto waiter = std::exchange(state->waiter, {})) waiter.resume();
        });
    }

    std::shared_ptr<State> m_state;
};

}  // namespace norvale::platform
