#pragma once
// A PulseAudio threaded main loop with one connected context. Every pa_* call made off the
// loop thread holds the loop lock (PulseLoop::Lock); callbacks run on the loop thread with the
// lock already held. Destruction disconnects the context and stops the loop.

#include "platform/core/Expected.h"

#include <cstdint>
#include <memory>
#include <string>

struct pa_threaded_mainloop;
struct pa_context;

namespace norvale::platform {

struct PulseError {
    enum class Code { connectionFailed, streamFailed, disconnected };
    Code code = Code::connectionFailed;
    std::string description;   // PulseAudio's own text, for the log
    friend bool operator==(const PulseError&, const PulseError&) = default;
};

class PulseLoop {
public:
    // Starts the loop and connects to the default server (PULSE_SERVER and the usual places);
    // waits until the context is ready or failed, or, with a positive `timeoutNs`, at most that
    // long: a server that takes the connection and never answers fails it then.
    static Expected<std::unique_ptr<PulseLoop>, PulseError> connect(const std::string& applicationName, int64_t timeoutNs = 0);
    ~PulseLoop();
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    // Holds the loop lock for its lifetime. Never take it on the loop thread.
    class Lock {
    public:
        explicit Lock(PulseLoop& loop);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_loop;
    };

    pa_threaded_mainloop* mainloop() const { return m_loop; }
    pa_context* context() const { return m_context; }
    // Wakes a thread blocked in wait(); called from loop callbacks.
    void signal();
    // Waits for signal(); the caller holds the lock.
    void wait();
    // The context's last error as text.
    std::string lastError() const;

private:
    PulseLoop() = default;
    static void onContextState(pa_context* context, void* userdata);

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
};

}  // namespace norvale::platform
