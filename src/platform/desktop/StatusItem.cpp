#include "platform/desktop/StatusItem.h"

#include <QCursor>
#include <QMenu>

namespace norvale::platform {

StatusItem::StatusItem(QObject* parent) : QObject(parent), m_panel(std::make_unique<StatusPanel>()) {
    connect(&m_watch, &TrayHostWatch::trayHostChanged, this, &StatusItem::place);
    connect(&m_tray, &QSystemTrayIcon::activated, this, &StatusItem::trayActivated);
    connect(m_panel.get(), &StatusPanel::clicked, this, &StatusItem::clicked);
    place();
}

StatusItem::~StatusItem() {
    m_tray.setContextMenu(nullptr);
    m_tray.hide();
}

void StatusItem::setContent(const Content& content) {
    const bool firstIcon = m_tray.icon().isNull() && !content.icon.isNull();
    m_tray.setIcon(content.icon);
    if (firstIcon && m_watch.hasTrayHost()) m_tray.show();
    m_tray.setToolTip(content.toolTip);
    m_panel->setIcon(content.icon);
    m_panel->setTitle(content.title);
    m_panel->setToolTip(content.toolTip);
    m_panel->setAccessibleName(content.accessibleName);
}

void StatusItem::setMenu(QMenu* menu) {
    if (m_menu && m_menu != menu) m_menu->hide();
    m_menu = menu;
    // The tray opens the context menu on a right click itself; a left click is ours to handle.
    m_tray.setContextMenu(menu);
    m_panel->setMenu(menu);
}

void StatusItem::place() {
    if (m_watch.hasTrayHost()) {
        m_panel->hide();
        // Shown again, the icon docks into the tray that has just appeared. A tray icon without
        // an image waits for its content: the tray would show an empty slot.
        m_tray.hide();
        if (!m_tray.icon().isNull()) m_tray.show();
    } else {
        m_tray.hide();
        m_panel->show();
    }
}

void StatusItem::trayActivated(QSystemTrayIcon::ActivationReason reason) {
    if (!m_menu) {
        // One click stops a take; the second half of a double click finds nothing left to do.
        if (reason != QSystemTrayIcon::DoubleClick) emit clicked();
        return;
    }
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::MiddleClick) m_menu->popup(QCursor::pos());
}

}  // namespace norvale::platform
