#pragma once
// Tells whether the virtual desktop on which a take started is still the current one. On X11 a
// desktop spans every monitor, so the desktop that is current when tracking starts marks the
// recorded Space; each change of _NET_CURRENT_DESKTOP is checked at once and again 0.5 s later
// (window managers may report a switch in steps), and only real changes are reported. The
// desktop is read on a queue of the tracker's own, never on the GUI thread; a read that fails
// leaves the state unknown, so nothing is reported for it. GUI thread only, except the reads.

#include "recording/SpaceTracking.h"
#include "platform/core/Scheduler.h"
#include "platform/core/SerialQueue.h"
#include "platform/x11/ShareableContentProviding.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace norvale {

class SpaceTracker final : public SpaceTracking {
public:
    // `content` and `scheduler` are not owned and outlive the tracker.
    SpaceTracker(uint32_t displayID, platform::ShareableContentProviding& content, platform::Scheduler& scheduler);
    ~SpaceTracker() override;
    SpaceTracker(const SpaceTracker&) = delete;
    SpaceTracker& operator=(const SpaceTracker&) = delete;

    void start(std::function<void(bool)> onChange) override;
    void stop() override;

    uint32_t displayID() const { return m_displayID; }
    // Waits until the reads asked for so far are done; their answers are then posted to the
    // GUI thread's event loop (teardown and tests).
    void drainReads() { m_reader->drain(); }

private:
    // The current desktop as read: none when the read failed or no desktop is known.
    using Reading = std::optional<uint32_t>;
    // Reads the desktop on the reader queue and hands it to `then` on the GUI thread, unless
    // the tracker was stopped, started again or released meanwhile.
    void readDesktop(std::function<void(Reading)> then);
    void activeSpaceChanged();
    void check();

    const uint32_t m_displayID;
    platform::ShareableContentProviding& m_content;   // not owned
    platform::Scheduler& m_scheduler;                 // not owned
    // The desktop the take started on; none while idle or until it is read. An unknown
    // desktop (no window manager, or the read failed) counts as every desktop.
    std::optional<std::optional<uint32_t>> m_marker;
    uint64_t m_generation = 0;   // moves on at each start and stop; older readings are dropped
    std::unique_ptr<platform::ContentWatch> m_observer;
    std::function<void(bool)> m_onChange;
    bool m_reportedState = true;
    platform::TimerHandle m_recheck;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);   // timers and readings hold it weakly
    // Last, so that it finishes its reads before the rest goes.
    std::unique_ptr<platform::SerialQueue> m_reader;
};

}  // namespace norvale
