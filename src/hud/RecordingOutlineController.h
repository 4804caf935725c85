#pragma once
// Shows the line round the recorded window or region for a take: lays it out round the area,
// follows the area, the displays and the contrast preference, styles it by phase and fades it
// in and out. A fade's completion hides the panel only when no later fade began meanwhile (the
// fade generation). Without a compositing manager a fade is a show or a hide. One controller
// lives as long as the application. GUI thread only.

#include "hud/RecordingOutlinePresenting.h"

#include "platform/core/Scheduler.h"
#include "platform/desktop/FrameTicker.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norvale {

namespace platform {
class AccessibilityPrefs;
}
class RecordingOutlinePanel;

class RecordingOutlineController final : public QObject, public RecordingOutlinePresenting {
    Q_OBJECT
public:
    static constexpr double kFadeSeconds = 0.2;
    using DisplayReader = std::function<std::vector<DisplayInfo>()>;

    // `scheduler` and `prefs` are not owned and outlive the controller; `readDisplays` gives
    // the displays now; `ticker` steps the fades on a compositing desktop.
    RecordingOutlineController(platform::Scheduler& scheduler, const platform::AccessibilityPrefs& prefs,
                               DisplayReader readDisplays, std::unique_ptr<platform::FrameTicker> ticker);
    ~RecordingOutlineController() override;

    void show(const platform::Rect& area, RecordingOutline::Shape shape, RecordingOutline::Phase phase) override;
    void update(const platform::Rect& area) override;
    void setAreaOnScreen(bool onScreen) override;
    void setPhase(RecordingOutline::Phase phase) override;
    void hide() override;

    // Re-reads the displays and lays out again (the screens changed).
    void displaysChanged();

    RecordingOutlinePanel& panel() { return *m_panel; }
    const std::optional<RecordingOutline::Outline>& outline() const { return m_outline; }
    bool isPresented() const { return m_isPresented; }
    bool isOrderedIn() const { return m_orderedIn; }
    double alpha() const { return m_alpha; }
    double fadeTarget() const { return m_fadeTarget; }
    uint64_t fadeGeneration() const { return m_fadeGeneration; }

private:
    void refresh();
    void layout();
    void applyStyle();
    void updateFade(bool force);
    void setAlpha(double alpha);
    void orderIn();
    void orderOut();
    void placePanel(const platform::Rect& frame);

    platform::Scheduler& m_scheduler;
    const platform::AccessibilityPrefs& m_prefs;
    const DisplayReader m_readDisplays;
    const std::unique_ptr<platform::FrameTicker> m_ticker;
    std::unique_ptr<RecordingOutlinePanel> m_panel;
    std::optional<platform::Rect> m_area;
    RecordingOutline::Shape m_shape = RecordingOutline::Shape::region;
    RecordingOutline::Phase m_phase = RecordingOutline::Phase::countdown;
    bool m_isAreaOnScreen = true;
    bool m_isPresented = false;
    std::optional<RecordingOutline::Outline> m_outline;
    std::vector<DisplayInfo> m_displays;
    double m_fadeTarget = 0;
    uint64_t m_fadeGeneration = 0;
    bool m_orderedIn = false;
    double m_alpha = 0;
    platform::TimerHandle m_fadeCompletion;
    std::vector<QMetaObject::Connection> m_observers;
};

}  // namespace norvale
