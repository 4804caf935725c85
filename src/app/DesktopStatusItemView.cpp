#include "app/DesktopStatusItemView.h"

#include <QGuiApplication>
#include <QPalette>

static void initStatusIcons() { Q_INIT_RESOURCE(status_icons); }

namespace norvale {

QIcon statusIcon(StatusIcon icon) {
    static const bool loaded = [] {
        initStatusIcons();   // the resources of a static library must be registered by hand
        return true;
    }();
    (void)loaded;
    // A light symbol on a dark desktop, a dark one on a light desktop.
    const bool dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    const QString tone = dark ? QStringLiteral("light") : QStringLiteral("dark");
    switch (icon) {
    case StatusIcon::idle: return QIcon(QStringLiteral(":/status/idle-%1.svg").arg(tone));
    case StatusIcon::recording: return QIcon(QStringLiteral(":/status/recording.svg"));
    case StatusIcon::paused: return QIcon(QStringLiteral(":/status/paused-%1.svg").arg(tone));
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
