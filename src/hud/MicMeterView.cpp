/*
 * Paints one set of audio levels as a bar and puts the same levels into a word for assistive
 * technologies. setLevels() is the way in: it ignores equal levels, updates the accessible
 * description when the word differs, and requests a repaint, and paintEvent() then reads the
 * stored levels. The decibel limits below serve both the word and the held-peak mark, while the
 * zones' positions come from MeterScale, so the two have to be kept in step.
 */
#include "hud/MicMeterView.h"

#include "audio/MeterScale.h"
#include "platform/desktop/AccessibilityPrefs.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace norvale {

namespace {

const QColor kGreen(52, 199, 89);
const QColor kYellow(255, 204, 0);
const QColor kRed(255, 59, 48);
constexpr double kFloorDb = -60;
constexpr double kLoudDb = -12;
constexpr double kVeryLoudDb = -3;
constexpr int kClipDot = 6;

QColor zoneColor(MeterScale::Zone zone) {
    switch (zone) {
    case MeterScale::Zone::green: return kGreen;
    case MeterScale::Zone::yellow: return kYellow;
    case MeterScale::Zone::red: return kRed;
    }
    return kGreen;
}

QColor withOpacity(QColor c, double opacity) {
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

}  // namespace

MicMeterView::MicMeterView(const platform::AccessibilityPrefs* prefs, QWidget* parent) : QWidget(parent), m_prefs(prefs) {
    setFixedSize(kWidth, kHeight);
    setAccessibleName(QStringLiteral("Microphone level"));
    // Set here so that the starting word is not counted as a change.
    m_word = valueWord(m_levels);
    setAccessibleDescription(m_word);
    if (m_prefs) connect(m_prefs, &platform::AccessibilityPrefs::changed, this, qOverload<>(&QWidget::update));
}

// Clipping wins over the peak value. Otherwise -60 dB and below is "Silent", -30 "Normal", -12 up
// to and including -3 "Loud", and -2 "Very loud".
QString MicMeterView::valueWord(const AudioLevels& l) {
    if (l.isClipping) return QStringLiteral("Clipping");
    // Written as a negated comparison because every comparison with NaN is false; `peak <=
    // kFloorDb` would let NaN through to "Very loud".
    if (!(l.peak > kFloorDb)) return QStringLiteral("Silent");   // also when not a number
    if (l.peak < kLoudDb) return QStringLiteral("Normal");
    if (l.peak <= kVeryLoudDb) return QStringLiteral("Loud");
    return QStringLiteral("Very loud");
}

void MicMeterView::setLevels(const AudioLevels& levels) {
    if (levels == m_levels) return;
    m_levels = levels;
    if (QString word = valueWord(levels); word != m_word) {
        m_word = std::move(word);
        ++m_valueChanges;
        setAccessibleDescription(m_word);
    }
    update();
}

// At the fixed size of 80 by 12 this is x 0, y 3, width 70, height 6.
QRectF MicMeterView::trackRect() const {
    return QRectF(0, (height() - kTrackHeight) / 2.0, width() - kTrackEndGap, kTrackHeight);
}

void MicMeterView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool contrast = m_prefs && m_prefs->increaseContrast();
    const QColor primary = palette().color(QPalette::WindowText);
    const QRectF track = trackRect();
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);
    painter.fillPath(trackPath, withOpacity(primary, contrast ? 0.3 : 0.14));
    if (contrast) {
        painter.setPen(QPen(withOpacity(primary, 0.6), 0.5));
        painter.drawPath(trackPath);
    }

    painter.save();
    // Clipping to the rounded track lets the fills below be plain rectangles and still end in
    // round caps.
    painter.setClipPath(trackPath);
    const double w = track.width();
    // Infinite and NaN levels draw no faint bar.
    if (std::isfinite(m_levels.rawPeak)) {
        // Maps -60 to 0 dB onto 0 to 1: a raw peak of -15 gives 45 / 60 = 0.75, or 52.5 of 70
        // pixels. Levels above 0 dB are capped at the full width.
        const double f = (m_levels.rawPeak - kFloorDb) / -kFloorDb;
        if (f > 0) painter.fillRect(QRectF(track.left(), track.top(), std::min(f, 1.0) * w, track.height()), withOpacity(primary, contrast ? 0.35 : 0.2));
    }
    // The zones are filled without smoothing so their edges sit on the computed fractions.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const MeterScale::Segment& s : MeterScale::segments(m_levels.peak))
        painter.fillRect(QRectF(track.left() + s.start * w, track.top(), (s.end - s.start) * w, track.height()), zoneColor(s.zone));
    // No offset means no mark. Its colour uses the same limits as valueWord(), so a hold of
    // exactly -12 or -3 is yellow.
    if (const auto offset = MeterScale::markerOffset(m_levels.peakHold, w, kMarkerWidth)) {
        const QColor mark = m_levels.peakHold < kLoudDb ? kGreen : (m_levels.peakHold <= kVeryLoudDb ? kYellow : kRed);
        painter.fillRect(QRectF(track.left() + *offset, track.top(), kMarkerWidth, track.height()), mark);
    }
    // Must come before the dot, which lies outside the track and would be clipped away; it also
    // brings smoothing back.
    painter.restore();

    if (m_levels.isClipping) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kRed);
        painter.drawEllipse(QRectF(width() - kClipDot, (height() - kClipDot) / 2.0, kClipDot, kClipDot));
    }
}

}  // namespace norvale
