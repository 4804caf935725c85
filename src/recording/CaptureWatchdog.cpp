/*
 * Runs a repeating timer whose ticks are posted to the take's queue; each tick builds a
 * WatchdogPolicy::Input from the last frame time and the environment, then passes the policy's
 * actions to the session's handler. The timer, queue and callers share one State, which the timer
 * and its ticks hold weakly, so they cannot prolong its life. Frame times arrive through an
 * atomic, without a trip through the queue. Sleep takes its own path to the handler, bypassing
 * tick and policy.
 */
#include "recording/CaptureWatchdog.h"

#include "platform/core/HostClock.h"
#include "platform/core/Logger.h"

namespace norvale {

struct CaptureWatchdog::State {
    State(platform::SerialQueue& q, Environment env, platform::Scheduler& s)
        : queue(q), environment(std::move(env)), scheduler(s) {}

    platform::SerialQueue& queue;   // not owned
    const Environment environment;
    platform::Scheduler& scheduler;   // not owned
    std::atomic<uint64_t> lastFrameHostTime{0};
    // The rest is touched only on `queue`.
    std::optional<Configuration> configuration;
    Perform perform;
    WatchdogPolicy policy;
    platform::TimerHandle timer;
    std::shared_ptr<void> sleepObserver;
    int64_t ticks = 0;

    void tick();
    void cancelTimer() {
        timer.cancel();
        timer = {};
    }
};

void CaptureWatchdog::State::tick() {
    NORVALE_ASSERT_ON(queue);
    // A tick posted before a stop can run after it; the cleared timer or handler ends it here,
    // before it counts.
    if (!configuration || !perform || !timer.isValid()) return;
    ++ticks;
    const double now = platform::nsToSeconds(scheduler.nowNs());
    const double lastFrame = platform::nsToSeconds(static_cast<int64_t>(lastFrameHostTime.load(std::memory_order_relaxed)));

    WatchdogPolicy::Input input;
    input.now = now;
    input.lastFrame = lastFrame;
    // The environment is asked about the pointer and window only once frames have been silent long
    // enough to matter; otherwise these inputs keep their defaults.
    if (configuration->showsCursor && now - lastFrame >= WatchdogPolicy::kStallSeconds) {
        input.pointerMovedAt = now - environment.secondsSincePointerMoved();
        const platform::Rect area = configuration->capturedArea();
        const double mainHeight = environment.mainDisplayHeight();
        // Turns the bottom-left area into the pointer's top-left coordinates. With a main height
        // of 1080, an area from y 100 to 400 starts at 1080 - 400 = 680 and ends at 980.
        const platform::Rect flipped(area.minX(), mainHeight - area.maxY(), area.width(), area.height());
        const std::optional<platform::Point> pointer = environment.pointerLocation();
        // Minimum edges inside, maximum edges outside.
        input.pointerOverContent = pointer && !area.isNull() && pointer->x >= flipped.minX() &&
                                   pointer->x < flipped.maxX() && pointer->y >= flipped.minY() &&
                                   pointer->y < flipped.maxY();
        input.onRecordedSpace = configuration->isOnRecordedSpace();
        // A take without a window has none that could be hidden, so it counts as on screen.
        input.windowOnScreen = configuration->windowID ? environment.isWindowOnScreen(*configuration->windowID) : true;
    }
    // Read on ticks 3, 6, 9 and so on; on the others the field keeps its default.
    if (ticks % kDiskReadingEveryTicks == 0) input.availableDiskSpace = environment.availableDiskSpace(configuration->folder);

    const Perform handler = perform;
    for (const WatchdogPolicy::Action& action : policy.decide(input)) {
        // Cancelled before the handler hears of the stop, so a tick already queued cannot ask for
        // it again.
        if (action.kind == WatchdogPolicy::Action::Kind::stop) cancelTimer();
        handler(action);
    }
}

CaptureWatchdog::CaptureWatchdog(platform::SerialQueue& queue, Environment environment, platform::Scheduler& scheduler)
    : m_queue(queue), m_state(std::make_shared<State>(queue, std::move(environment), scheduler)) {}

CaptureWatchdog::~CaptureWatchdog() {
    // Releasing cancels a remaining timer and drops the sleep observer; the queue may still run
    // a tick that was already handed over, which finds no timer and does nothing.
    std::shared_ptr<State> state = m_state;
    state->timer.cancel();
    // The strong reference keeps State alive until this cleanup has run, after the watchdog itself
    // is gone.
    m_queue.async([state] {
        state->cancelTimer();
        state->perform = nullptr;
        state->sleepObserver.reset();
    });
}

void CaptureWatchdog::start(Configuration configuration, Perform perform) {
    std::weak_ptr<State> weak = m_state;
    m_queue.async([weak, configuration = std::move(configuration), perform = std::move(perform)]() mutable {
        const auto state = weak.lock();
        if (!state || state->timer.isValid()) return;
        state->configuration = std::move(configuration);
        state->perform = perform;
        // Counts silence from the start. Left at 0, the first tick would see a silence as long as
        // the host clock's whole reading.
        state->lastFrameHostTime.store(static_cast<uint64_t>(state->scheduler.nowNs()), std::memory_order_relaxed);
        state->timer = state->scheduler.every(kTickIntervalNs, [weak] {
            if (const auto s = weak.lock()) {
                s->queue.async([weak] {
                    if (const auto s2 = weak.lock()) s2->tick();
                });
            }
        });
        // The sleep handler holds the session's handler, not the watchdog: a stop by the policy
        // does not keep sleep from ending the take.
        if (state->environment.observeSleep) {
            state->sleepObserver = state->environment.observeSleep([perform](std::shared_ptr<void> hold) {
                platform::logInfo(lcCapture(), QStringLiteral("The computer is going to sleep; finalising the recording"));
                perform(WatchdogPolicy::Action::stopBeforeSleep(std::move(hold)));
            });
        }
    });
}

void CaptureWatchdog::noteFrame(uint64_t hostTimeNs) {
    m_state->lastFrameHostTime.store(hostTimeNs, std::memory_order_relaxed);
}

void CaptureWatchdog::stop() {
    std::weak_ptr<State> weak = m_state;
    m_queue.async([weak] {
        const auto state = weak.lock();
        if (!state) return;
        state->cancelTimer();
        state->perform = nullptr;
        // The sleep handler has its own copy of `perform`, so clearing the member alone would not
        // silence it.
        state->sleepObserver.reset();
    });
}

}  // namespace norvale
