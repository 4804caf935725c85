#pragma once

#include <cstddef>
#include <thread>

namespace norvale::platform {

// Keeps a thread that let go of its owner from within (its owner was destroyed on it; call it on
// that thread) until it has finished; then the next such thread to finish or be kept joins it,
// and `SerialQueue::joinReleasedWorkers()` joins what is left, so that none ends after the
// libraries' per-thread storage is gone.
void keepReleasedWorker(std::thread worker);

// How many kept threads are not joined yet: running, or finished and waiting for the next.
std::size_t releasedWorkersWaiting();

}  // namespace norvale::platform
