#pragma once
// Tells whether the virtual desktop on which a take started is still the current one. On X11 a
// desktop spans every monitor, so the desktop that is current when tracking starts marks the
// recorded Space; each change of _NET_CURRENT_DESKTOP is checked at once and again 0.5 s later
// (window managers may report a switch in steps), and only real changes are reported.
// GUI thread only.

#include "capture/SpaceTracking.h"
#include "platform/core/Scheduler.h"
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

private:
    std::optional<uint32_t> currentDesktop();
    bool markerIsOnActiveSpace();
    void activeSpaceChanged();
    void check();

    const uint32_t m_displayID;
    platform::ShareableContentProviding& m_content;   // not owned
    platform::Scheduler& m_scheduler;                 // not owned
    // The desktop the take started on; none while idle. An unknown desktop (no window
    // manager) counts as every desktop.
    std::optional<std::optional<uint32_t>> m_marker;
    std::unique_ptr<platform::ContentWatch> m_observer;
    std::function<void(bool)> m_onChange;
    bool m_reportedState = true;
    platform::TimerHandle m_recheck;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);   // timers hold it weakly
};

}  // namespace norvale
