#include "platform/core/FreedMemory.h"

#include "platform/core/Logger.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/core/SerialQueue.h"

#include <QThreadPool>

#include <cstdlib>
#include <malloc.h>

namespace norvale::platform {

namespace {

// All of it is touched on the GUI thread only; the worker gets a copy of the trim.
struct State {
    int holds = 0;
    bool isRequested = false;   // a trim was asked for and has not started
    bool isRunning = false;     // a trim is on the worker
    TimerHandle timer;
    std::function<void()> trim;
    Scheduler* scheduler = nullptr;   // not owned; null: the GUI thread's
    uint64_t generation = 0;          // a trim started before the trim was replaced ends unheard
};

State& state() {
    static State s;
    return s;
}

bool isTurnedOff() {
    static const bool off = std::getenv("NORVALE_KEEP_FREED_MEMORY") != nullptr;
    return off;
}

void trimHeap() {
    const int64_t startNs = SystemClock::shared().nowNs();
    ::malloc_trim(0);
    logDebug(lcApp(), QStringLiteral("Gave freed memory back in %1 ms")
                          .arg(double(SystemClock::shared().nowNs() - startNs) / 1e6, 0, 'f', 1));
}

void schedule();

void start() {
    State& s = state();
    if (s.holds > 0 || s.isRunning || !s.isRequested) return;
    s.isRequested = false;
    s.isRunning = true;
    std::function<void()> trim = s.trim ? s.trim : trimHeap;
    QThreadPool::globalInstance()->start([trim = std::move(trim), generation = s.generation] {
        trim();
        postToMainThread([generation] {
            if (generation != state().generation) return;
            state().isRunning = false;
            schedule();
        });
    });
}

// (Re)starts the settling delay of a requested trim, unless a hold or a running trim keeps it.
void schedule() {
    State& s = state();
    s.timer.cancel();
    if (s.holds > 0 || s.isRunning || !s.isRequested) return;
    Scheduler& scheduler = s.scheduler ? *s.scheduler : MainThreadScheduler::shared();
    s.timer = scheduler.after(FreedMemory::kSettleDelayNs, start);
}

}  // namespace

FreedMemory::Hold::Hold() {
    NORVALE_ASSERT_MAIN_THREAD();
    State& s = state();
    ++s.holds;
    s.timer.cancel();
}

FreedMemory::Hold::~Hold() {
    NORVALE_ASSERT_MAIN_THREAD();
    --state().holds;
    schedule();
}

void FreedMemory::limitArenas() {
    if (isTurnedOff()) return;
    ::mallopt(M_ARENA_MAX, kArenaLimit);
}

void FreedMemory::giveBack() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (isTurnedOff()) return;
    state().isRequested = true;
    schedule();
}

bool FreedMemory::isHeld() {
    NORVALE_ASSERT_MAIN_THREAD();
    return state().holds > 0;
}

void FreedMemory::setTrimForTesting(std::function<void()> trim, Scheduler* scheduler) {
    NORVALE_ASSERT_MAIN_THREAD();
    State& s = state();
    s.timer.cancel();
    s.isRequested = false;
    s.isRunning = false;
    ++s.generation;
    s.trim = std::move(trim);
    s.scheduler = scheduler;
}

}  // namespace norvale::platform
