#pragma once
// Runs a job on a serial queue; `co_await` the answer to resume on the GUI thread with the
// job's result, so the GUI thread never waits for the queue. Not a coroutine itself: keep the
// job in a named variable and the continuation too, so no temporary of the awaiting expression
// has to live across the suspension.

#include "platform/core/Continuation.h"
#include "platform/core/SerialQueue.h"

#include <atomic>
#include <functional>

namespace norvale {

// For tests: each job has run, and its answer is there, before runOn returns, so the awaiting
// coroutine goes on without suspending, as it does whenever a queue is quicker than its caller.
// Set it before the work starts.
inline std::atomic<bool> hopsFinishAtOnce{false};

template <class T>
platform::Continuation<T> runOn(platform::SerialQueue& queue, std::function<T()> job) {
    platform::Continuation<T> done;
    if (hopsFinishAtOnce.load(std::memory_order_relaxed)) {
        queue.sync([&] { done.resume(job()); });
        return done;
    }
    queue.async([done, job = std::move(job)] { done.resume(job()); });
    return done;
}

inline platform::Continuation<bool> runOn(platform::SerialQueue& queue, std::function<void()> job) {
    return runOn<bool>(queue, std::function<bool()>([job = std::move(job)] {
        job();
        return true;
    }));
}

}  // namespace norvale
