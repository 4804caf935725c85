/*
 * Lays out and paints a small panel whose width follows its title, and turns mouse presses into a
 * menu or a signal. A changed title or a screen change goes through relayout, which applies the
 * rectangle worked out by placement. A new icon only needs a repaint, because its square has a
 * fixed size. A press opens the menu while one is set and otherwise emits clicked.
 */
#include "platform/desktop/StatusPanel.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace norvale::platform {

namespace {

constexpr int kPadding = 6;      // pixels left and right of the content
constexpr int kTitleGap = 5;     // pixels between icon and title

}  // namespace

StatusPanel::StatusPanel(QWidget* parent) : FloatingPanel(WindowLevel::statusPanel, parent) {
    setWindowTitle(QStringLiteral("Norvale"));
    // Digits of one width, so the elapsed time does not make the panel jitter.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font brings its own size; this keeps the size the panel's font had.
    digits.setPointSizeF(font().pointSizeF());
    setFont(digits);
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, &StatusPanel::relayout);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        connect(screen, &QScreen::availableGeometryChanged, this, &StatusPanel::relayout);
    relayout();
}

void StatusPanel::setIcon(const QIcon& icon) {
    m_icon = icon;
    update();
}

void StatusPanel::setTitle(const QString& title) {
    if (title == m_title) return;
    m_title = title;
    relayout();
    update();
}

QRect StatusPanel::placement() const {
    // Without a title the width is 6 * 2 + 18 = 30; a title 40 pixels wide makes it 30 + 5 + 40 =
    // 75.
    const int width = kPadding * 2 + kIconSize +
                      (m_title.isEmpty() ? 0 : kTitleGap + QFontMetrics(font()).horizontalAdvance(m_title));
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 640, 480);
    // QRect::right() is the last pixel inside, hence the + 1. On a work area 1920 wide starting at
    // 0, a width of 75 puts the left edge at 1920 - 4 - 75 = 1841.
    return QRect(area.right() + 1 - kScreenMargin - width, area.top() + kScreenMargin, width, kHeight);
}

void StatusPanel::relayout() {
    // A plain rectangle: no shape to keep in step with the width, which changes with the title.
    const QRect place = placement();
    if (place != geometry()) setGeometry(place);
}

void StatusPanel::popUpMenu() {
    if (!m_menu) return;
    const QSize size = m_menu->sizeHint();
    // A menu wider than the panel starts left of it: widths 75 and 200 give x = -125.
    m_menu->popup(mapToGlobal(QPoint(width() - size.width(), height())));
}

void StatusPanel::paintEvent(QPaintEvent* event) {
    FloatingPanel::paintEvent(event);
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.setPen(palette().color(QPalette::Mid));
    // A one-pixel outline drawn on the full rectangle would put its right and bottom edges outside
    // the panel.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.setRenderHint(QPainter::Antialiasing);
    const QRect iconRect(kPadding, (height() - kIconSize) / 2, kIconSize, kIconSize);
    m_icon.paint(&p, iconRect);
    if (!m_title.isEmpty()) {
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(QRect(iconRect.right() + 1 + kTitleGap, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
                   m_title);
    }
}

void StatusPanel::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (m_menu)
        popUpMenu();
    else
        emit clicked();
}

}  // namespace norvale::platform
