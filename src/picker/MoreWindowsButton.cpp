/*
 * Draws a capsule button with an icon and a label on painted glass and sizes it to its text. The
 * constructor sets text, icon and font, and the size follows from them. After that paintEvent
 * works out the look from hover, press, focus and the contrast preference at each repaint, so a
 * change in one of these needs no more than update().
 */
#include "picker/MoreWindowsButton.h"

#include "picker/PickerGlass.h"
#include "picker/PickerSymbols.h"
#include "platform/desktop/AccessibilityPrefs.h"

#include <QPainter>

namespace norvale {

namespace {

constexpr int kIconSize = 20;
constexpr int kPaddingX = 16;
constexpr int kPaddingY = 10;
constexpr int kSpacing = 8;

}  // namespace

MoreWindowsButton::MoreWindowsButton(platform::AccessibilityPrefs& prefs, QWidget* parent)
    : QAbstractButton(parent), m_prefs(prefs) {
    setText(kTitle);
    setIcon(pickerSymbol(PickerSymbol::moreWindows));
    setToolTip(kHelp);
    setAccessibleName(kTitle);
    setAccessibleDescription(kHelp);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::TabFocus);
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 1.1);
    setFont(f);
    connect(&m_prefs, &platform::AccessibilityPrefs::changed, this, qOverload<>(&QWidget::update));
    // Comes last because sizeHint measures the text in the enlarged font. PickerChromeWidgets
    // places the button by its width() and height() without calling adjustSize first.
    resize(sizeHint());
}

QSize MoreWindowsButton::sizeHint() const {
    const QFontMetrics fm(font());
    const int textWidth = fm.horizontalAdvance(text());
    // A label 100 wide in a font 17 high gives 32 + 20 + 8 + 100 = 160 by 20 + 20 = 40.
    return QSize(kPaddingX * 2 + kIconSize + kSpacing + textWidth, kPaddingY * 2 + std::max(kIconSize, fm.height()));
}

void MoreWindowsButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void MoreWindowsButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void MoreWindowsButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Half a point in on each side, so that the 1-wide rim centred on this edge stays inside the
    // widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath capsule = PickerGlass::roundedRect(r, r.height() / 2);
    PickerGlass::paint(p, capsule, palette(), m_prefs.increaseContrast());
    if (isDown() || m_hovered) {
        QColor press = palette().color(QPalette::WindowText);
        press.setAlphaF(isDown() ? 0.15f : 0.07f);
        p.fillPath(capsule, press);
    }
    const int iconY = (height() - kIconSize) / 2;
    icon().paint(&p, QRect(kPaddingX, iconY, kIconSize, kIconSize));
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRect(kPaddingX + kIconSize + kSpacing, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft,
               text());
    if (hasFocus()) {
        // PickerGlass::paint restores the painter's state, so antialiasing has to be turned on
        // again.
        p.setRenderHint(QPainter::Antialiasing);
        p.strokePath(PickerGlass::roundedRect(r.adjusted(1, 1, -1, -1), r.height() / 2 - 1),
                     QPen(palette().color(QPalette::Highlight), 2));
    }
}

}  // namespace norvale
