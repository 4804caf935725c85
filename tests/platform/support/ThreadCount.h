#pragma once
// The process's live threads, as the kernel lists them, for tests that check that threads a
// test started have ended. Header-only so other folders' tests can use it.

#include <chrono>
#include <filesystem>
#include <thread>

namespace norvale::testing {

inline int liveThreadCount() {
    int count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

// Waits (bounded) until the process runs no more than `count` threads again (one the library
// started before may have ended); false when it never does.
inline bool threadCountReturnsTo(int count, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (liveThreadCount() > count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace norvale::testing
