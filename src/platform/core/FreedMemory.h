#pragma once
// Gives the heap's freed pages back to the system once a large piece of work has let go of them.
// glibc keeps what a thread frees in that thread's arena, so a tray application that ran one take
// would otherwise hold its peak for the rest of the day. The trim runs on a pool worker a moment
// after the last request, once the work's own teardown has settled, and never while a hold is
// kept: a trim locks each arena in turn while it walks it, and a take being captured must not find
// its arena locked for the hundreds of milliseconds a few hundred megabytes of holes can take.
// Requests and holds are made on the GUI thread.

#include <cstdint>
#include <functional>

namespace norvale::platform {

class Scheduler;

class FreedMemory final {
public:
    // How long a trim waits after the latest request: the queues of the work that asked end
    // their teardown meanwhile, and a burst of requests is one trim.
    static constexpr int64_t kSettleDelayNs = 1'000'000'000;

    // While one is kept, trims wait; when the last one goes, a trim asked for meanwhile runs.
    class Hold final {
    public:
        Hold();
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
    };

    // At most this many arenas: the threads of a take share them, so what they free gathers in a
    // few arenas that a trim empties, instead of one per thread that each keeps its own remnant.
    static constexpr int kArenaLimit = 4;

    FreedMemory() = delete;

    // Bounds the allocator's arenas. Call it first in main(): arenas made before it stay.
    static void limitArenas();
    // Asks for a trim. Neither does anything when NORVALE_KEEP_FREED_MEMORY is set in the
    // environment (so that a drill can measure the application as it was without them).
    static void giveBack();
    static bool isHeld();

    // Runs `trim` (on the worker, as the real one) in place of glibc's, with its settling delay
    // on `scheduler` (not owned; kept until the next call) in place of the GUI thread's timers;
    // an empty `trim` or a null `scheduler` puts back the real one. Forgets what was requested,
    // and a trim still running is not waited for.
    static void setTrimForTesting(std::function<void()> trim, Scheduler* scheduler);
};

}  // namespace norvale::platform
