#pragma once
// The take's elapsed time on the control bar: "00:00" to "59:59", then "1:00:00" on. While the
// take runs and the bar is live it redraws 10 ms after every whole second of recorded time, on
// a single delay that is armed again each time; a paused take shows the time where the pause
// began, dimmed, and pulses while live unless Reduce Motion is on. GUI thread; delays on the
// given scheduler, whose clock is the host clock the recording clock counts in.

#include "platform/core/Scheduler.h"
#include "recording/RecordingClock.h"

#include <QLocale>
#include <QWidget>

#include <optional>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;

namespace norvale {

namespace platform {
class AccessibilityPrefs;
}

class ElapsedTimeView final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kTickOffsetSeconds = 0.01;
    static constexpr double kPulseOpacity = 0.55;
    static constexpr int kPulseHalfPeriodMs = 1100;

    // The clock text of `seconds`, minutes padded.
    static QString text(double seconds);
    // What assistive technologies read: the spoken duration, after "Paused, " when paused.
    static QString accessibilityValue(double seconds, bool paused, const QLocale& locale = QLocale());
    // Seconds from `seconds` of recorded time to the next redraw, 10 ms past a whole second.
    static double nextTickDelay(double seconds);

    // `scheduler` and `prefs` are not owned and outlive the view.
    ElapsedTimeView(platform::Scheduler& scheduler, const platform::AccessibilityPrefs& prefs, QWidget* parent = nullptr);
    ~ElapsedTimeView() override;

    void setClock(const std::optional<RecordingClock>& clock);
    void setLive(bool live);

    QString shownText() const;
    bool isTicking() const { return m_tick.isValid() && !m_tick.isCancelled(); }
    bool isPulsing() const;
    // The recorded seconds now.
    double seconds() const;

private:
    void refresh();
    void arm();

    platform::Scheduler& m_scheduler;
    const platform::AccessibilityPrefs& m_prefs;
    std::optional<RecordingClock> m_clock;
    bool m_live = false;
    QLabel* m_label;
    QGraphicsOpacityEffect* m_dim;
    QPropertyAnimation* m_pulse;
    platform::TimerHandle m_tick;
};

}  // namespace norvale
