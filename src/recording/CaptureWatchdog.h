#pragma once
// Looks at a running capture once a second on the take's `control` queue and hands the
// WatchdogPolicy's actions to the session: low disk space, a screen stream silent while the
// pointer moves over the recorded area, and the system going to sleep. Everything it reads of
// the system goes through its Environment; the timer goes through a Scheduler so tests can
// advance it by hand.

#include "platform/core/Geometry.h"
#include "platform/core/Scheduler.h"
#include "platform/core/SerialQueue.h"
#include "recording/WatchdogPolicy.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace norvale {

class CaptureWatchdog {
public:
    using Perform = std::function<void(const WatchdogPolicy::Action&)>;

    struct Configuration {
        std::filesystem::path folder;       // its volume is the one whose free space counts
        bool showsCursor = false;
        std::optional<uint32_t> windowID;
        std::function<platform::Rect()> capturedArea;   // model coordinates (origin bottom-left, y up)
        std::function<bool()> isOnRecordedSpace;
    };

    // Each function may be called from any thread.
    struct Environment {
        std::function<double()> secondsSincePointerMoved;
        // Global display coordinates: origin at the top-left of the main display, y down.
        std::function<std::optional<platform::Point>()> pointerLocation;
        std::function<bool(uint32_t)> isWindowOnScreen;
        std::function<std::optional<int64_t>(const std::filesystem::path&)> availableDiskSpace;
        std::function<double()> mainDisplayHeight;
        // Registers a handler for "the system is about to sleep", which gets a hold: the sleep
        // waits (bounded) until it is released. The registration lasts as long as the
        // returned token.
        std::function<std::shared_ptr<void>(std::function<void(std::shared_ptr<void> hold)>)> observeSleep;

        // statvfs, X11 pointer and window state, logind.
        static Environment live();
    };

    static constexpr int64_t kTickIntervalNs = 1'000'000'000;
    static constexpr int kDiskReadingEveryTicks = 3;

    // `queue` and `scheduler` are not owned and outlive the watchdog; the scheduler's clock is
    // the host clock the watchdog reads.
    CaptureWatchdog(platform::SerialQueue& queue, Environment environment, platform::Scheduler& scheduler);
    ~CaptureWatchdog();
    CaptureWatchdog(const CaptureWatchdog&) = delete;
    CaptureWatchdog& operator=(const CaptureWatchdog&) = delete;

    // Any thread; the work runs on the queue. A second start changes nothing.
    void start(Configuration configuration, Perform perform);
    // Any thread; the work runs on the queue.
    void stop();
    // Host time in ns of the last screen frame: one lock-free store per frame.
    void noteFrame(uint64_t hostTimeNs);

    struct State;

private:
    platform::SerialQueue& m_queue;   // not owned
    const std::shared_ptr<State> m_state;
};

}  // namespace norvale
