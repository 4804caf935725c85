#pragma once
// Runs a job on a serial queue; `co_await` the answer to resume on the GUI thread with the
// job's result, so the GUI thread never waits for the queue. Not a coroutine itself: keep the
// job in a named variable and the continuation too, so no temporary of the awaiting expression
// has to live across the suspension.

#include "platform/core/Continuation.h"
#include "platform/core/SerialQueue.h"

#include <functional>

namespace norvale {

template <class T>
platform::Continuation<T> runOn(platform::SerialQueue& queue, std::function<T()> job) {
    platform::Continuation<T> done;
    queue.async([done, job = std::move(job)] { done.resume(job()); });
    return done;
}

inline platform::Continuation<bool> runOn(platform::SerialQueue& queue, std::function<void()> job) {
    platform::Continuation<bool> done;
    queue.async([done, job = std::move(job)] {
        job();
        done.resume(true);
    });
    return done;
}

}  // namespace norvale
