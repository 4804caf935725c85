/*
 * Turns a recording clock and the scheduler's time into a label, an accessible value and a pulse.
 * Changes of clock, live state or preferences, and the delay itself, all end in refresh(), which
 * cancels the pending delay, rebuilds what is shown from the current time and arms the next delay
 * only if the clock runs and the view is live. Nothing is counted up between redraws, so a late
 * delay makes one redraw late but adds no drift.
 */
#include "hud/ElapsedTimeView.h"

#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/AccessibleTexts.h"
#include "session/Formatters.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>

#include <cmath>

namespace norvale {

namespace {

constexpr int kPointSize = 15;   // a title's size, medium weight
constexpr int kPadding = 2;

// Paused means that the last pause has no end yet; earlier pauses are not looked at.
bool isPaused(const RecordingClock& clock) { return !clock.pauses.empty() && !clock.pauses.back().end; }

}  // namespace

QString ElapsedTimeView::text(double seconds) { return formatClock(seconds, true); }

QString ElapsedTimeView::accessibilityValue(double seconds, bool paused, const QLocale& locale) {
    const QString spoken = formatDurationUnits(seconds, locale);
    return paused ? QStringLiteral("Paused, ") + spoken : spoken;
}

// Finds the next point of the form n + 0.01 after `seconds`. At 3.4 the floor of 3.39 is 3, so the
// target is 4.01 and the delay 0.61; at 3.005 the floor of 2.995 is 2, so the target is 3.01 and
// the delay 0.005. Negative input counts as 0 and gives 0.01.
double ElapsedTimeView::nextTickDelay(double seconds) {
    const double s = std::max(0.0, seconds);
    return std::floor(s - kTickOffsetSeconds) + 1 + kTickOffsetSeconds - s;
}

ElapsedTimeView::ElapsedTimeView(platform::Scheduler& scheduler, const platform::AccessibilityPrefs& prefs, QWidget* parent)
    : QWidget(parent), m_scheduler(scheduler), m_prefs(prefs), m_label(new QLabel(this)), m_dim(new QGraphicsOpacityEffect(this)),
      m_pulse(new QPropertyAnimation(m_dim, "opacity", this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kPadding, 0, kPadding, 0);
    row->addWidget(m_label);
    QFont font = m_label->font();
    font.setPointSize(kPointSize);
    font.setWeight(QFont::Medium);
    m_label->setFont(font);
    // Digits of equal width: the widest reading of each length keeps the bar from twitching.
    const QFontMetrics metrics(font);
    // This is a minimum only, so a longer text such as "1:00:00" can still widen the label.
    m_label->setMinimumWidth(std::max(metrics.horizontalAdvance(QStringLiteral("00:00")), metrics.horizontalAdvance(QStringLiteral("88:88"))));
    m_label->setAlignment(Qt::AlignCenter);
    m_dim->setOpacity(1);
    // The effect is enabled only for the pulse; otherwise the label paints without passing through
    // it.
    m_dim->setEnabled(false);
    m_label->setGraphicsEffect(m_dim);
    // One loop fades from 1 to 0.55 and back in 2200 ms. Equal start and end values let the
    // endless loop repeat without a jump.
    m_pulse->setStartValue(1.0);
    m_pulse->setKeyValueAt(0.5, kPulseOpacity);
    m_pulse->setEndValue(1.0);
    m_pulse->setDuration(2 * kPulseHalfPeriodMs);
    m_pulse->setEasingCurve(QEasingCurve::InOutSine);
    m_pulse->setLoopCount(-1);
    platform::markAccessible(this, QAccessible::StaticText);
    setAccessibleName(QStringLiteral("Elapsed time"));
    connect(&m_prefs, &platform::AccessibilityPrefs::changed, this, &ElapsedTimeView::refresh);
    refresh();
}

ElapsedTimeView::~ElapsedTimeView() { m_tick.cancel(); }

void ElapsedTimeView::setClock(const std::optional<RecordingClock>& clock) {
    if (clock == m_clock) return;
    m_clock = clock;
    refresh();
}

void ElapsedTimeView::setLive(bool live) {
    if (live == m_live) return;
    m_live = live;
    refresh();
}

double ElapsedTimeView::seconds() const {
    if (!m_clock) return 0;
    return m_clock->elapsedSeconds(platform::MediaTime::fromNanoseconds(m_scheduler.nowNs()));
}

QString ElapsedTimeView::shownText() const { return m_label->text(); }

bool ElapsedTimeView::isPulsing() const { return m_pulse->state() == QAbstractAnimation::Running; }

void ElapsedTimeView::refresh() {
    // Cancelled first because refresh() has many callers: without this, each of them could leave
    // another delay running beside the new one.
    m_tick.cancel();
    m_tick = {};
    const bool paused = m_clock && isPaused(*m_clock);
    const double s = seconds();
    m_label->setText(text(s));
    platform::setAccessibleValue(this, accessibilityValue(s, paused));

    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, paused ? this->palette().color(QPalette::PlaceholderText) : this->palette().color(QPalette::WindowText));
    m_label->setPalette(palette);

    const bool pulse = paused && m_live && !m_prefs.reduceMotion();
    // Started only on the change to pulsing, so a refresh in the middle of a pulse does not throw
    // it back to full opacity.
    if (pulse && !isPulsing()) {
        m_dim->setEnabled(true);
        m_pulse->start();
    } else if (!pulse && isPulsing()) {
        m_pulse->stop();
        // Stopping leaves the opacity wherever the animation was, so it is put back by hand.
        m_dim->setOpacity(1);
        m_dim->setEnabled(false);
    }
    if (m_clock && !paused && m_live) arm();
}

void ElapsedTimeView::arm() {
    // Reads the time afresh rather than reusing the value drawn, so the time spent in refresh()
    // shortens the delay.
    const int64_t delayNs = platform::secondsToNs(nextTickDelay(seconds()));
    // The guarded pointer turns the callback into a no-op if it runs after the view is gone.
    QPointer<ElapsedTimeView> self(this);
    m_tick = m_scheduler.after(delayNs, [self] {
        if (self) self->refresh();
    });
}

}  // namespace norvale
