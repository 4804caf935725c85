#pragma once
// The countdown before a take: shows the seconds left in a disc centred on the area about to be
// recorded, lowers the number once a second at absolute deadlines on its scheduler, tells
// `onTick` each value, announces itself, and can be cancelled by Escape (a grab on the root
// window, so the recorded application never sees the key), by cancel(), by a newer run or by
// the caller's stop token. One controller lives as long as the application; its panel is shown
// and hidden for each run. GUI thread only.

#include "hud/CountdownPresenting.h"
#include "hud/CountdownState.h"
#include "platform/core/Continuation.h"
#include "platform/core/Scheduler.h"
#include "platform/desktop/RootKeyGrabber.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace norvale {

namespace platform {
class AccessibilityPrefs;
class Announcer;
class FrameTicker;
}
class CountdownPanel;

class CountdownController final : public QObject, public CountdownPresenting {
    Q_OBJECT
public:
    // `scheduler`, `prefs` and `announcer` are not owned and outlive the controller; the
    // ticker drives the panel's pop.
    CountdownController(platform::Scheduler& scheduler, const platform::AccessibilityPrefs& prefs, platform::Announcer& announcer,
                        std::unique_ptr<platform::FrameTicker> ticker);
    ~CountdownController() override;

    QCoro::Task<bool> run(int64_t seconds, platform::Rect area) override { return run(seconds, area, std::stop_token{}); }
    // Also ends with false when `cancelToken` is stopped (a QCoro task cannot be cancelled from
    // outside, so the caller hands in its own token), unless a newer run began meanwhile.
    QCoro::Task<bool> run(int64_t seconds, platform::Rect area, std::stop_token cancelToken);
    void cancel() override { finish(false); }

    const CountdownState& state() const { return m_state; }
    CountdownPanel& panel() { return *m_panel; }
    bool isCounting() const { return m_continuation.has_value(); }
    // Whether Escape is grabbed on the root window now (false while it is read through the
    // panel's focus instead).
    bool holdsEscapeGrab() const { return !m_escapeGrabs.empty(); }

private:
    void begin(int64_t seconds, const platform::Rect& area);
    void scheduleTick(int64_t i);
    void tick(int64_t i);
    void finish(bool completed);
    void grabEscape();
    void releaseEscape();

    platform::Scheduler& m_scheduler;
    const platform::AccessibilityPrefs& m_prefs;
    platform::Announcer& m_announcer;
    CountdownState m_state;
    std::unique_ptr<CountdownPanel> m_panel;
    std::optional<platform::Continuation<bool>> m_continuation;
    uint64_t m_runID = 0;
    int64_t m_seconds = 0;
    int64_t m_startNs = 0;
    platform::TimerHandle m_ticker;
    std::unique_ptr<platform::RootKeyGrabber> m_grabber;   // null without an X server
    std::vector<platform::RootKeyGrabber::Grab> m_escapeGrabs;
    bool m_escapeWatched = false;
    bool m_panelHasFocus = false;   // the grab failed and the panel reads the keyboard
    uint32_t m_focusBefore = 0;   // the X window to give the focus back to, when the panel took it
};

}  // namespace norvale
