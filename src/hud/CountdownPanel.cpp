#include "hud/CountdownPanel.h"

#include "hud/CountdownState.h"
#include "platform/core/HostClock.h"
#include "platform/desktop/AccessibilityPrefs.h"

#include <QFont>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace norvale {

namespace {

constexpr double kPopScale = 1.08;
constexpr double kPopUpSeconds = 0.12;
constexpr double kPopDownSeconds = 0.4;
constexpr int kNumberPointSize = 76;
// Without a compositor there is no glass to see through: a fixed dark disc stands in for it.
const QColor kDiscColor(44, 44, 48);
const QColor kDiscEdge(255, 255, 255, 60);

// Eases 0…1 without overshoot (the keyframes' springs have no bounce).
double ease(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

}  // namespace

CountdownPanel::CountdownPanel(const CountdownState& state, const platform::AccessibilityPrefs& prefs,
                               std::unique_ptr<platform::FrameTicker> ticker)
    : FloatingPanel(platform::WindowLevel::countdown), m_state(state), m_prefs(prefs), m_ticker(std::move(ticker)) {
    // Clicks pass through to the window beneath; set before the X window exists.
    setWindowFlag(Qt::WindowTransparentForInput);
    setFixedSize(kPanelSize, kPanelSize);
    setScale(1);
    setAccessibleName(QStringLiteral("Recording starts in %1").arg(m_state.remaining()));
    connect(&m_state, &CountdownState::remainingChanged, this, &CountdownPanel::remainingChanged);
}

CountdownPanel::~CountdownPanel() { m_ticker->stop(); }

void CountdownPanel::remainingChanged() {
    setAccessibleName(QStringLiteral("Recording starts in %1").arg(m_state.remaining()));
    update();
    // Without a compositor the disc's outline is the window's shape, and reshaping a window
    // sixty times a second is costly and flickers at the edge: the disc keeps its size there.
    if (m_prefs.reduceMotion() || !isComposited()) {
        m_ticker->stop();
        m_popStartNs.reset();
        setScale(1);
        return;
    }
    m_popStartNs.reset();   // restarted at the next frame
    m_ticker->start([this](const platform::FrameTime& frame) { step(frame); });
}

void CountdownPanel::step(const platform::FrameTime& frame) {
    if (!m_popStartNs) m_popStartNs = frame.timestampNs;
    const double t = platform::nsToSeconds(frame.targetTimestampNs - *m_popStartNs);
    double scale;
    if (t < kPopUpSeconds) {
        scale = 1 + (kPopScale - 1) * ease(t / kPopUpSeconds);
    } else if (t < kPopUpSeconds + kPopDownSeconds) {
        scale = kPopScale - (kPopScale - 1) * ease((t - kPopUpSeconds) / kPopDownSeconds);
    } else {
        scale = 1;
        m_ticker->stop();
        m_popStartNs.reset();
    }
    setScale(scale);
}

void CountdownPanel::setScale(double scale) {
    m_scale = scale;
    const double d = kDiscSize * scale;
    QPainterPath disc;
    disc.addEllipse(QRectF((kPanelSize - d) / 2, (kPanelSize - d) / 2, d, d));
    setShape(disc);
}

void CountdownPanel::paintEvent(QPaintEvent* event) {
    FloatingPanel::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(kPanelSize / 2.0, kPanelSize / 2.0);
    painter.scale(m_scale, m_scale);
    const QRectF disc(-kDiscSize / 2.0, -kDiscSize / 2.0, kDiscSize, kDiscSize);
    painter.setPen(QPen(kDiscEdge, 1));
    painter.setBrush(kDiscColor);
    painter.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));

    QFont font = this->font();
    font.setPixelSize(kNumberPointSize);
    font.setWeight(QFont::DemiBold);
    font.setStyleHint(QFont::SansSerif);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(disc, Qt::AlignCenter, QLocale().toString(m_state.remaining()));
}

void CountdownPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && onEscape) onEscape();
    event->accept();   // every key stops here: no beep, nothing passed on
}

void CountdownPanel::keyReleaseEvent(QKeyEvent* event) { event->accept(); }

}  // namespace norvale
