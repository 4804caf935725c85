#pragma once

#include <thread>

namespace norvale::platform {

// Keeps a thread that let go of its owner from within (its owner was destroyed on it) until
// `SerialQueue::joinReleasedWorkers()` joins it with the released queue workers, so that it
// never ends after the libraries' per-thread storage is gone.
void keepReleasedWorker(std::thread worker);

}  // namespace norvale::platform
