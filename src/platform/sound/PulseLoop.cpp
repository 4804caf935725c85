/*
 * Brings up a PulseAudio loop thread with a context and lets other threads sleep until its
 * callbacks report something. connect() creates both, starts the thread, then waits under the lock
 * until the state callback or a timer signals, reading the state afresh after each wake. A
 * half-built object can be destroyed at any step, because the destructor tests both pointers.
 */
#include "platform/sound/PulseLoop.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/rtclock.h>
#include <pulse/thread-mainloop.h>

namespace norvale::platform {

// Keeps the main loop's pointer rather than the PulseLoop, so the lock in connect() can still be
// released after the unique_ptr has moved into the result.
PulseLoop::Lock::Lock(PulseLoop& loop) : m_loop(loop.m_loop) { pa_threaded_mainloop_lock(m_loop); }
PulseLoop::Lock::~Lock() { pa_threaded_mainloop_unlock(m_loop); }

void PulseLoop::signal() { pa_threaded_mainloop_signal(m_loop, 0); }
// Gives up the lock while asleep and holds it again on return, so callbacks can run meanwhile.
void PulseLoop::wait() { pa_threaded_mainloop_wait(m_loop); }

std::string PulseLoop::lastError() const { return pa_strerror(pa_context_errno(m_context)); }

void PulseLoop::onContextState(pa_context*, void* userdata) { static_cast<PulseLoop*>(userdata)->signal(); }

Expected<std::unique_ptr<PulseLoop>, PulseError> PulseLoop::connect(const std::string& applicationName, int64_t timeoutNs) {
    std::unique_ptr<PulseLoop> loop(new PulseLoop);
    loop->m_loop = pa_threaded_mainloop_new();
    if (!loop->m_loop) return unexpected(PulseError{PulseError::Code::connectionFailed, "no main loop"});
    loop->m_context = pa_context_new(pa_threaded_mainloop_get_api(loop->m_loop), applicationName.c_str());
    if (!loop->m_context) return unexpected(PulseError{PulseError::Code::connectionFailed, "no context"});
    // Set before the thread starts, so no state change is missed. The address stays valid because
    // moving the unique_ptr doesn't move the object.
    pa_context_set_state_callback(loop->m_context, &PulseLoop::onContextState, loop.get());
    if (pa_threaded_mainloop_start(loop->m_loop) < 0)
        return unexpected(PulseError{PulseError::Code::connectionFailed, "the main loop did not start"});

    // Declared after `loop`, so an early return unlocks before the destructor locks again and
    // stops the thread.
    Lock lock(*loop);
    if (pa_context_connect(loop->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return unexpected(PulseError{PulseError::Code::connectionFailed, loop->lastError()});
    // The deadline wakes the wait below; the event goes before the lock does.
    const pa_usec_t deadline = timeoutNs > 0 ? pa_rtclock_now() + static_cast<pa_usec_t>(timeoutNs / 1000) : 0;
    struct TimeEventFree {
        pa_threaded_mainloop* loop;
        void operator()(pa_time_event* event) const { pa_threaded_mainloop_get_api(loop)->time_free(event); }
    };
    std::unique_ptr<pa_time_event, TimeEventFree> wake(
        deadline ? pa_context_rttime_new(loop->m_context, deadline, [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
            static_cast<PulseLoop*>(userdata)->signal();
        }, loop.get()) : nullptr,
        TimeEventFree{loop->m_loop});
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(loop->m_context);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state))
            return unexpected(PulseError{PulseError::Code::connectionFailed, loop->lastError()});
        // Tested after the state, so a context found ready at the deadline still counts.
        if (deadline && pa_rtclock_now() >= deadline)
            return unexpected(PulseError{PulseError::Code::connectionFailed, "the sound server did not answer in time"});
        loop->wait();
    }
    return loop;
}

PulseLoop::~PulseLoop() {
    if (m_loop && m_context) {
        pa_threaded_mainloop_lock(m_loop);
        // Cleared first, so the disconnect doesn't call back into an object being destroyed.
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_threaded_mainloop_unlock(m_loop);
    }
    // Must run without the lock: it waits for the loop thread to end, and that thread may need the
    // lock to get there.
    if (m_loop) pa_threaded_mainloop_stop(m_loop);
    if (m_context) pa_context_unref(m_context);
    if (m_loop) pa_threaded_mainloop_free(m_loop);
}

}  // namespace norvale::platform
