/*
 * Sizes and paints the bar's red capsule buttons. Painting and hit testing build the same capsule
 * from the widget's rectangle, so the area that takes clicks is the area filled red. The fill
 * comes first, then the contrast border, then an icon or the dot and label.
 */
#include "hud/RecordButton.h"

#include "platform/desktop/AccessibilityPrefs.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace norvale {

namespace {

const QColor kSystemRed(255, 59, 48);
constexpr double kPressedDarkening = 0.2;
constexpr int kLabelPointSize = 13;
constexpr int kDot = 8;          // the record label's circle
constexpr int kDotSpacing = 6;

// Scales each channel toward zero and drops alpha: the red 255, 59, 48 at 0.2 becomes 204, 47, 38.
QColor mixedWithBlack(const QColor& c, double amount) {
    auto mix = [amount](int v) { return static_cast<int>(std::lround(v * (1 - amount))); };
    return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
}

QPainterPath capsule(const QRectF& r) {
    QPainterPath path;
    path.addRoundedRect(r, r.height() / 2, r.height() / 2);
    return path;
}

}  // namespace

RecordButton::RecordButton(Kind kind, const platform::AccessibilityPrefs* prefs, QWidget* parent)
    : QAbstractButton(parent), m_kind(kind), m_prefs(prefs) {
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The contrast setting is read while painting, so a change needs only a repaint.
    if (m_prefs) connect(m_prefs, &platform::AccessibilityPrefs::changed, this, qOverload<>(&QWidget::update));
}

QFont RecordButton::labelFont() const {
    QFont f = font();
    f.setPointSize(kLabelPointSize);
    f.setWeight(QFont::DemiBold);
    return f;
}

QSize RecordButton::sizeHint() const {
    // The capsule's radius is half its height, so equal sides make it a circle.
    if (m_kind == Kind::stop) return {kHeight, kHeight};
    const int label = kDot + kDotSpacing + QFontMetrics(labelFont()).horizontalAdvance(text());
    // A text 45 wide gives 8 + 6 + 45 + 2 * 14 = 87.
    return {std::max(kHeight, label + 2 * kPadding), kHeight};
}

QColor RecordButton::fillColor() const { return isDown() ? mixedWithBlack(kSystemRed, kPressedDarkening) : kSystemRed; }

// The half pixel tests the pixel's centre instead of its top-left corner.
bool RecordButton::hitButton(const QPoint& pos) const { return capsule(QRectF(rect())).contains(QPointF(pos) + QPointF(0.5, 0.5)); }

void RecordButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1 : kDisabledOpacity);
    const QRectF r(rect());
    painter.fillPath(capsule(r), fillColor());
    if (m_prefs && m_prefs->increaseContrast()) {
        QColor border(Qt::white);
        border.setAlphaF(0.8f);
        painter.setPen(QPen(border, 1));
        // Moved in by half the pen's width, so the whole stroke lies inside the widget and its
        // outer half is not cut off.
        painter.drawPath(capsule(r.adjusted(0.5, 0.5, -0.5, -0.5)));
    }
    // A stop button without an icon stays a bare circle; a record button with one shows it in
    // place of the dot and text.
    if (m_kind == Kind::record || !icon().isNull()) {
        painter.setPen(Qt::white);
        painter.setFont(labelFont());
        if (!icon().isNull()) {
            const QSize s = iconSize();
            icon().paint(&painter, QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
        } else {
            // A circle, then the text, centred together.
            const double textWidth = QFontMetricsF(labelFont()).horizontalAdvance(text());
            const double left = (r.width() - (kDot + kDotSpacing + textWidth)) / 2;
            painter.setBrush(Qt::white);
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(QRectF(left, (r.height() - kDot) / 2, kDot, kDot));
            // The circle was drawn without a pen, and text needs one to show.
            painter.setPen(Qt::white);
            painter.drawText(QRectF(left + kDot + kDotSpacing, 0, textWidth + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        }
    }
}

}  // namespace norvale
