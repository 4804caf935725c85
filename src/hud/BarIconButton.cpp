/*
 * Draws the whole button itself instead of leaving it to the style: the circle's strength comes
 * from backgroundOpacity(), and the icon, or the text when there is no icon, goes on top. The
 * enter and leave events keep the hover flag that this opacity depends on, and each asks for a
 * repaint.
 */
#include "hud/BarIconButton.h"

#include "platform/desktop/AccessibilityPrefs.h"

#include <QPainter>
#include <QPainterPath>

namespace norvale {

namespace {

constexpr double kPressedOpacity = 0.18;
constexpr double kHoveredOpacity = 0.09;
constexpr double kContrastFactor = 1.6;
constexpr double kDisabledIconOpacity = 0.3;   // the tertiary style
constexpr int kIconSize = 16;

}  // namespace

BarIconButton::BarIconButton(const platform::AccessibilityPrefs* prefs, QWidget* parent) : QToolButton(parent), m_prefs(prefs) {
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(kSize, kSize);
    setIconSize({kIconSize, kIconSize});
    setAttribute(Qt::WA_Hover);
    if (m_prefs) connect(m_prefs, &platform::AccessibilityPrefs::changed, this, qOverload<>(&QWidget::update));
}

double BarIconButton::backgroundOpacity() const {
    if (!isEnabled()) return 0;
    // With increased contrast a pressed circle gets 0.18 × 1.6 = 0.288 and a hovered one 0.144.
    const double m = m_prefs && m_prefs->increaseContrast() ? kContrastFactor : 1;
    // Tested before hovering, because a pressed button is usually hovered as well.
    if (isDown()) return kPressedOpacity * m;
    if (m_hovered) return kHoveredOpacity * m;
    return 0;
}

bool BarIconButton::hitButton(const QPoint& pos) const {
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    // Half a pixel is added to test the pixel's centre: (0, 0) becomes (0.5, 0.5), about 19 from
    // the middle and outside the radius of 14.
    return circle.contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void BarIconButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QToolButton::enterEvent(event);
}

void BarIconButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QToolButton::leaveEvent(event);
}

void BarIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = palette().color(QPalette::WindowText);
    if (const double opacity = backgroundOpacity(); opacity > 0) {
        QColor fill = primary;
        fill.setAlphaF(static_cast<float>(opacity));
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(QRectF(rect()));
    }
    painter.setOpacity(isEnabled() ? 1 : kDisabledIconOpacity);
    const QSize s = iconSize();
    const QRect iconRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
    if (!icon().isNull()) {
        icon().paint(&painter, iconRect);
    } else {
        painter.setPen(primary);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
}

}  // namespace norvale
