/*
 * Feeds the platform's status item with an icon, texts and a menu, and passes its clicks to
 * onClick. The icon is built anew on each setAppearance, so a changed palette shows from the next
 * call on.
 */
#include "app/DesktopStatusItemView.h"

#include "platform/desktop/Symbols.h"

#include <QGuiApplication>
#include <QPalette>

namespace norvale {

QIcon statusIcon(StatusIcon icon) {
    // A light symbol on a dark desktop, a dark one on a light desktop.
    const bool dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    // Lightness runs from 0 to 255: a window colour of lightness 32 gets the light tone, one of
    // 240 the dark tone.
    const QColor tone = dark ? QColor(0xf2, 0xf2, 0xf7) : QColor(0x2c, 0x2c, 0x30);
    switch (icon) {
    case StatusIcon::idle: return platform::symbolIcon(platform::Symbol::trayIdle, tone);
    // Passes an invalid colour instead of the tone, so the palette has no say in this icon.
    case StatusIcon::recording: return platform::symbolIcon(platform::Symbol::trayRecording, QColor());
    case StatusIcon::paused: return platform::symbolIcon(platform::Symbol::trayPaused, tone);
    }
    return {};
}

DesktopStatusItemView::DesktopStatusItemView() {
    QObject::connect(&m_item, &platform::StatusItem::clicked, [this] { onClick(); });
}

void DesktopStatusItemView::setAppearance(const StatusItemAppearance& appearance) {
    m_item.setContent({statusIcon(appearance.icon), appearance.title, trayToolTip(appearance),
                       appearance.accessibilityLabel});
}

void DesktopStatusItemView::setMenu(QMenu* menu) { m_item.setMenu(menu); }

}  // namespace norvale
