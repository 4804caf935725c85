#pragma once
// Runs a job on a serial queue; `co_await` the answer to resume on the GUI thread with the
// job's result, so the GUI thread never waits for the queue. Not a coroutine itself: keep the
// job in a named variable and the continuation too, so no temporary of the awaiting expression
// has to live across the suspension.

#include "platform/core/Continuation.h"
#include "platform/core/SerialQueue.h"

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>

namespace norvale {

// For tests: each job has run, and its answer is there, before runOn returns, so the awaiting
// coroutine goes on without suspending, as it does whenever a queue is quicker than its caller.
// Set it before the work starts.
inline std::atomic<bool> hopsFinishAtOnce{false};

// A `limit` that is reached first ends the wait without an answer (the job still runs); `hold`
// lives until the job has run.
template <class T>
platform::Continuation<T> runOn(platform::SerialQueue& queue, std::function<T()> job, std::stop_token limit = {},
                                std::shared_ptr<void> hold = {}) {
    platform::Continuation<T> done(std::move(limit));
    if (hopsFinishAtOnce.load(std::memory_order_relaxed)) {
        queue.sync([&] { done.resume(job()); });
        return done;
    }
    queue.async([done, job = std::move(job), hold = std::move(hold)] { done.resume(job()); });
    return done;
}

inline platform::Continuation<bool> runOn(platform::SerialQueue& queue, std::function<void()> job,
                                          std::stop_token limit = {}, std::shared_ptr<void> hold = {}) {
    return runOn<bool>(queue, std::function<bool()>([job = std::move(job)] {
        job();
        return true;
    }), std::move(limit), std::move(hold));
}

}  // namespace norvale
