/*
 * Runs tasks one at a time on a thread of its own, along with one-shot and repeating timers.
 * async() and schedule() add work under m_mutex and wake run(), which takes queued tasks first and
 * then the timer due earliest. The mutex is released while a task runs, so a task may queue more
 * work. Stopping drops the pending timers, but tasks already queued still run.
 */
#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace norvale::platform {

namespace {
thread_local SerialQueue* t_current = nullptr;

// The standard heap keeps its largest element in front, so ordering by "later" puts the earliest
// timer there. On equal due times the lower order wins: of orders 3 and 4, 3 fires first.
bool later(const auto& a, const auto& b) {
    return a.dueNs != b.dueNs ? a.dueNs > b.dueNs : a.order > b.order;
}
}  // namespace

SerialQueue::SerialQueue(std::string label) : m_label(std::move(label)) {
    // Started in the body, once the other members are constructed, because run() uses them at
    // once.
    m_thread = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_timers.clear();
    }
    m_wake.notify_all();
    if (std::this_thread::get_id() == m_thread.get_id()) {
        // Released by its own last task: the worker finishes on its own.
        m_thread.detach();
    } else {
        m_thread.join();
    }
}

bool SerialQueue::isCurrent() const { return t_current == this; }
SerialQueue* SerialQueue::current() { return t_current; }

void SerialQueue::async(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void SerialQueue::sync(const std::function<void()>& task) {
    // The task could not start until the current one returned, which would be waiting for it: a
    // deadlock, so it aborts.
    if (isCurrent()) {
        std::fprintf(stderr, "SerialQueue::sync called on its own queue %s\n", m_label.c_str());
        std::abort();
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    async([&] {
        task();
        // Notifying under the lock keeps sync() from returning, and destroying doneCv, before the
        // call is over.
        std::lock_guard lock(doneMutex);
        done = true;
        doneCv.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
}

TimerHandle SerialQueue::after(int64_t delayNs, std::function<void()> task) {
    return schedule(std::max<int64_t>(delayNs, 0), 0, std::move(task));
}

TimerHandle SerialQueue::every(int64_t intervalNs, std::function<void()> task) {
    // At least 1, because run() takes an interval of 0 as a one-shot timer.
    return schedule(std::max<int64_t>(intervalNs, 1), std::max<int64_t>(intervalNs, 1), std::move(task));
}

TimerHandle SerialQueue::schedule(int64_t delayNs, int64_t intervalNs, std::function<void()> task) {
    // Shared by the handle and the queued timer; run() reads it before firing and again before
    // rearming.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return TimerHandle(cancelled);
        m_timers.push_back({hostTimeNs() + delayNs, m_nextOrder++, intervalNs, std::move(task), cancelled});
        std::push_heap(m_timers.begin(), m_timers.end(), [](auto& a, auto& b) { return later(a, b); });
    }
    m_wake.notify_one();
    return TimerHandle(cancelled);
}

void SerialQueue::run() {
    t_current = this;
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_tasks.empty()) {
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            task = nullptr;   // destroy captures off the lock
            lock.lock();
            continue;
        }
        // Checked only once m_tasks is empty, which is what lets queued tasks finish.
        if (m_stopping) break;
        if (m_timers.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const int64_t now = hostTimeNs();
        Timed& first = m_timers.front();
        // A cancelled timer stays in the heap until it reaches the front.
        if (first.cancelled->load()) {
            std::pop_heap(m_timers.begin(), m_timers.end(), [](auto& a, auto& b) { return later(a, b); });
            m_timers.pop_back();
            continue;
        }
        if (first.dueNs > now) {
            // A new task or an earlier timer ends the wait early, so the loop starts over and
            // looks again.
            m_wake.wait_for(lock, std::chrono::nanoseconds(first.dueNs - now));
            continue;
        }
        std::pop_heap(m_timers.begin(), m_timers.end(), [](auto& a, auto& b) { return later(a, b); });
        // Moved out before unlocking, since the task may add timers and so invalidate `first`.
        Timed timed = std::move(m_timers.back());
        m_timers.pop_back();
        lock.unlock();
        timed.task();
        lock.lock();
        if (timed.intervalNs > 0 && !timed.cancelled->load() && !m_stopping) {
            // Counted from the last due time so that the timer does not drift: due at 100 with
            // interval 10, done at 104, next at 110. If it is done at 137, the missed turns are
            // skipped and it is due at 147.
            timed.dueNs += timed.intervalNs;
            if (timed.dueNs < hostTimeNs()) timed.dueNs = hostTimeNs() + timed.intervalNs;
            timed.order = m_nextOrder++;
            m_timers.push_back(std::move(timed));
            std::push_heap(m_timers.begin(), m_timers.end(), [](auto& a, auto& b) { return later(a, b); });
        }
    }
    t_current = nullptr;
}

void failQueueAssertion(const char* function, const SerialQueue& expected) {
    const SerialQueue* actual = SerialQueue::current();
    std::fprintf(stderr, "%s must run on queue %s, but runs on %s\n", function, expected.label().c_str(),
                 actual ? actual->label().c_str() : "a thread that is not a serial queue");
    std::abort();
}

bool isMainThread() {
    auto* app = QCoreApplication::instance();
    // False as well while no application object exists.
    return app && QThread::currentThread() == app->thread();
}

void failMainThreadAssertion(const char* function) {
    std::fprintf(stderr, "%s must run on the GUI thread\n", function);
    std::abort();
}

}  // namespace norvale::platform
