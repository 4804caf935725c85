#pragma once
// A serial queue: one worker thread that runs submitted work in order, plus timers on the same
// thread. Owners of a lane, writer or processor live on one queue and check it on entry with
// NORVALE_ASSERT_ON. Destruction runs the work already queued, drops pending timers and joins;
// a queue released by one of its own tasks leaves the queued work to its worker, which then ends.

#include "platform/core/Scheduler.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace norvale::platform {

class SerialQueue final : public Scheduler {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return m_label; }
    bool isCurrent() const;
    // The queue whose worker is running the caller, or null.
    static SerialQueue* current();
    // Joins the workers of queues that were released by one of their own tasks; each runs
    // what was queued, then ends. Call once before the program leaves main(), from the main
    // thread, so that no worker ends after the libraries' per-thread storage is gone.
    static void joinReleasedWorkers();

    void async(std::function<void()> task);
    // Runs `task` on the queue and waits for it. Never call from the queue itself, and never
    // from the GUI thread outside teardown and tests.
    void sync(const std::function<void()>& task);
    // Waits until everything queued before this call has run.
    void drain() { sync([] {}); }

    const Clock& clock() const override { return SystemClock::shared(); }
    TimerHandle after(int64_t delayNs, std::function<void()> task) override;
    TimerHandle every(int64_t intervalNs, std::function<void()> task) override;

private:
    // What the worker uses: shared with it, so a queue released by its own task never leaves
    // the worker on freed memory.
    struct State;
    static void run(SerialQueue* queue, const std::shared_ptr<State>& state);
    TimerHandle schedule(int64_t delayNs, int64_t intervalNs, std::function<void()> task);

    const std::string m_label;
    const std::shared_ptr<State> m_state;
    std::thread m_thread;
};

[[noreturn]] void failQueueAssertion(const char* function, const SerialQueue& expected);
[[noreturn]] void failMainThreadAssertion(const char* function);
bool isMainThread();

}  // namespace norvale::platform

// Aborts with the function and the queue's label when not running on `queue`.
#define NORVALE_ASSERT_ON(queue) \
    do { if (!(queue).isCurrent()) ::norvale::platform::failQueueAssertion(__PRETTY_FUNCTION__, (queue)); } while (0)
// Aborts when not running on the GUI thread.
#define NORVALE_ASSERT_MAIN_THREAD() \
    do { if (!::norvale::platform::isMainThread()) ::norvale::platform::failMainThreadAssertion(__PRETTY_FUNCTION__); } while (0)
