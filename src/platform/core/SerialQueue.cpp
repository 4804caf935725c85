#include "platform/core/SerialQueue.h"
#include "platform/core/ReleasedWorkers.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace norvale::platform {

namespace {
thread_local SerialQueue* t_current = nullptr;

bool later(const auto& a, const auto& b) {
    return a.dueNs != b.dueNs ? a.dueNs > b.dueNs : a.order > b.order;
}
}  // namespace

struct SerialQueue::State {
    struct Timed {
        int64_t dueNs;
        uint64_t order;
        int64_t intervalNs;   // 0 for one-shot
        std::function<void()> task;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };

    struct Work {
        int64_t queuedNs;   // when it was handed over: a timer due before then runs first
        uint64_t order;
        std::function<void()> task;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Work> tasks;                    // guarded by mutex
    std::vector<Timed> timers;                 // guarded by mutex; a heap on dueNs
    uint64_t nextOrder = 0;                    // guarded by mutex
    bool takesTimers = true;                   // guarded by mutex
    bool stopping = false;                     // guarded by mutex: the worker ends once idle

    void pushTimer(Timed timed) {
        timers.push_back(std::move(timed));
        std::push_heap(timers.begin(), timers.end(), [](auto& a, auto& b) { return later(a, b); });
    }
    Timed popTimer() {
        std::pop_heap(timers.begin(), timers.end(), [](auto& a, auto& b) { return later(a, b); });
        Timed timed = std::move(timers.back());
        timers.pop_back();
        return timed;
    }
};

namespace {

// Threads that let go of their owner from within, until they are joined. Each is joined once it
// has finished: by the next such thread to finish or to be released, or at the program's end.
// Never destroyed: a worker may still end while the program exits.
struct ReleasedWorkers {
    struct Worker {
        std::thread thread;
        std::shared_ptr<const std::atomic<bool>> finished;
    };
    std::mutex mutex;
    std::vector<Worker> workers;   // guarded by mutex

    // Takes out the workers that have finished; never the caller.
    std::vector<std::thread> takeFinished() {
        std::vector<std::thread> taken;
        std::lock_guard lock(mutex);
        for (auto it = workers.begin(); it != workers.end();) {
            if (it->finished->load() && it->thread.get_id() != std::this_thread::get_id()) {
                taken.push_back(std::move(it->thread));
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
        return taken;
    }

    void joinFinished() {
        for (std::thread& worker : takeFinished()) worker.join();
    }
};

ReleasedWorkers& releasedWorkers() {
    static auto* workers = new ReleasedWorkers;
    return *workers;
}

// Marks a released worker finished as its thread ends (with its thread-local storage), after
// joining the workers that finished before it. A worker that is marked has joined all it will,
// so whoever joins it waits for nothing but its last steps.
struct FinishMark {
    std::shared_ptr<std::atomic<bool>> finished;
    ~FinishMark() {
        if (!finished) return;
        releasedWorkers().joinFinished();
        *finished = true;
    }
};
thread_local FinishMark t_finishMark;

}  // namespace

SerialQueue::SerialQueue(std::string label) : m_label(std::move(label)), m_state(std::make_shared<State>()) {
    m_thread = std::thread([this, state = m_state] { run(this, state); });
}

SerialQueue::~SerialQueue() {
    std::vector<State::Timed> dropped;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->takesTimers = false;
        dropped.swap(m_state->timers);
    }
    // Off the lock and while the worker still runs: a timer's captures may queue work as they go.
    dropped.clear();
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    if (std::this_thread::get_id() == m_thread.get_id()) {
        // Released by one of its own tasks: the worker runs what is queued, then ends, on the
        // state it shares; it is no longer this queue's.
        t_current = nullptr;
        keepReleasedWorker(std::move(m_thread));
    } else {
        m_thread.join();
    }
}

void keepReleasedWorker(std::thread worker) {
    if (worker.get_id() != std::this_thread::get_id()) {
        std::fprintf(stderr, "keepReleasedWorker must run on the worker it keeps\n");
        std::abort();
    }
    ReleasedWorkers& released = releasedWorkers();
    released.joinFinished();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    t_finishMark.finished = finished;
    std::lock_guard lock(released.mutex);
    released.workers.push_back({std::move(worker), std::move(finished)});
}

std::size_t releasedWorkersWaiting() {
    ReleasedWorkers& released = releasedWorkers();
    std::lock_guard lock(released.mutex);
    return released.workers.size();
}

void SerialQueue::joinReleasedWorkers() {
    ReleasedWorkers& released = releasedWorkers();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(released.mutex);
        for (auto& worker : released.workers) workers.push_back(std::move(worker.thread));
        released.workers.clear();
    }
    for (std::thread& worker : workers) worker.join();
}

bool SerialQueue::isCurrent() const { return t_current == this; }
SerialQueue* SerialQueue::current() { return t_current; }

void SerialQueue::async(std::function<void()> task) {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->tasks.push_back({hostTimeNs(), m_state->nextOrder++, std::move(task)});
    }
    m_state->wake.notify_one();
}

void SerialQueue::sync(const std::function<void()>& task) {
    if (isCurrent()) {
        std::fprintf(stderr, "SerialQueue::sync called on its own queue %s\n", m_label.c_str());
        std::abort();
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    async([&] {
        task();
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
    return schedule(std::max<int64_t>(intervalNs, 1), std::max<int64_t>(intervalNs, 1), std::move(task));
}

TimerHandle SerialQueue::schedule(int64_t delayNs, int64_t intervalNs, std::function<void()> task) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->takesTimers) return TimerHandle(cancelled);
        m_state->pushTimer({hostTimeNs() + delayNs, m_state->nextOrder++, intervalNs, std::move(task), cancelled});
    }
    m_state->wake.notify_one();
    return TimerHandle(cancelled);
}

// Work and due timers run in the order they became ready, so a queue that never empties still
// runs its timers (flush limits, time-outs) between its work items. Work is destroyed off the
// lock: its captures may own anything, even an object that queues more work or joins a thread
// waiting to queue some.
void SerialQueue::run(SerialQueue* queue, const std::shared_ptr<State>& state) {
    t_current = queue;
    State& s = *state;
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (!s.timers.empty() && s.timers.front().cancelled->load()) {
            State::Timed cancelled = s.popTimer();
            lock.unlock();
            cancelled.task = nullptr;
            lock.lock();
            continue;
        }
        const int64_t now = hostTimeNs();
        const bool timerDue = !s.timers.empty() && s.timers.front().dueNs <= now;
        if (!s.tasks.empty()) {
            const State::Work& next = s.tasks.front();
            const State::Timed* first = timerDue ? &s.timers.front() : nullptr;
            const bool timerFirst =
                first && (first->dueNs != next.queuedNs ? first->dueNs < next.queuedNs : first->order < next.order);
            if (!timerFirst) {
                auto task = std::move(s.tasks.front().task);
                s.tasks.pop_front();
                lock.unlock();
                task();
                task = nullptr;
                lock.lock();
                continue;
            }
        } else if (s.stopping) {
            break;
        } else if (s.timers.empty()) {
            s.wake.wait(lock);
            continue;
        } else if (!timerDue) {
            s.wake.wait_for(lock, std::chrono::nanoseconds(s.timers.front().dueNs - now));
            continue;
        }
        State::Timed timed = s.popTimer();
        lock.unlock();
        timed.task();
        if (timed.intervalNs == 0 || timed.cancelled->load()) {
            timed.task = nullptr;
            lock.lock();
            continue;
        }
        lock.lock();
        if (!s.takesTimers) {
            lock.unlock();
            timed.task = nullptr;
            lock.lock();
            continue;
        }
        timed.dueNs += timed.intervalNs;
        if (timed.dueNs < hostTimeNs()) timed.dueNs = hostTimeNs() + timed.intervalNs;
        timed.order = s.nextOrder++;
        s.pushTimer(std::move(timed));
    }
    lock.unlock();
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
    return app && QThread::currentThread() == app->thread();
}

void failMainThreadAssertion(const char* function) {
    std::fprintf(stderr, "%s must run on the GUI thread\n", function);
    std::abort();
}

}  // namespace norvale::platform
