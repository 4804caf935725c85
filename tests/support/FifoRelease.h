#pragma once
// For tests of code that must never wait on a FIFO someone put where a file was expected: the
// code runs on a thread of its own, and when it has not ended after a generous bound, the test
// lets go of the FIFOs (a reader waiting for a writer finds one that leaves at once, and so
// sees the end of the file) until it ends. A regression then fails the test instead of hanging
// the test program.

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <unistd.h>
#include <vector>

namespace norvale::testing {

// Opens and closes the other end of each FIFO, without waiting itself.
inline void releaseFifos(const std::vector<std::filesystem::path>& fifos) {
    for (const auto& fifo : fifos) {
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
        if (reader >= 0) ::close(reader);
    }
}

// Runs `work` on a thread of its own. True when it ended within `bound`; otherwise the FIFOs
// are let go of until it ends, and the answer is false.
inline bool endsWithoutWaitingOnFifos(const std::function<void()>& work, const std::vector<std::filesystem::path>& fifos,
                                      std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::promise<void> ended;
    std::future<void> done = ended.get_future();
    std::thread thread([&] {
        work();
        ended.set_value();
    });
    const bool inTime = done.wait_for(bound) == std::future_status::ready;
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) releaseFifos(fifos);
    thread.join();
    return inTime;
}

}  // namespace norvale::testing
