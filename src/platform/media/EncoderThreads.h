#pragma once
// Keeps an encoder library's worker threads at the recorder's own priority and on the cores the
// process may use. libx265 lowers its pool threads' priority by ten nice steps and widens their
// CPU mask to every core of the NUMA node as each starts, so on a busy machine they lose the
// cores to other work and leave the affinity the process was given. The process's nice() leaves
// the priority as it is (EncoderThreads.cpp); the mask is put back here. Made on the thread that
// opens the encoder, just before it opens; hold() after the encoder is open.

#include <sys/types.h>

#include <vector>

namespace norvale::platform {

class EncoderThreads {
public:
    // Notes the threads the process has now.
    EncoderThreads();
    EncoderThreads(const EncoderThreads&) = delete;
    EncoderThreads& operator=(const EncoderThreads&) = delete;

    // Waits, a bounded time, until each thread started since has gone to sleep (done setting
    // itself up), then gives it the process's nice value and CPU mask. Returns the threads it
    // changed. Raising a thread's priority back needs the right to (CAP_SYS_NICE or a high
    // enough RLIMIT_NICE); without it the thread keeps its nice value and only its mask is set.
    std::vector<pid_t> hold();

    // The threads of this process now.
    static std::vector<pid_t> threadIds();

private:
    const std::vector<pid_t> m_before;   // sorted
};

}  // namespace norvale::platform
