#pragma once
// The application's icon on the desktop: a tray icon while a system tray runs, otherwise the
// floating status panel, switching over as a tray comes and goes. A tray icon shows nothing
// beside itself, so its tool tip carries the text; the panel shows the title beside its icon.
// With a menu, any click opens it (the left button as the right one does); without one, any
// click emits clicked(). GUI thread only.

#include "platform/desktop/StatusPanel.h"
#include "platform/desktop/TrayHostWatch.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <memory>

#include <QMenu>

namespace norvale::platform {

class StatusItem final : public QObject {
    Q_OBJECT
public:
    struct Content {
        QIcon icon;
        QString title;            // shown beside the panel's icon
        QString toolTip;          // the tray icon's whole text; the panel's tool tip
        QString accessibleName;   // the panel's
    };

    explicit StatusItem(QObject* parent = nullptr);
    ~StatusItem() override;

    void setContent(const Content& content);
    // Not owned; none: clicks emit clicked().
    void setMenu(QMenu* menu);
    QMenu* menu() const { return m_menu; }

    // Where the item shows now.
    bool isInTray() const { return m_watch.hasTrayHost(); }
    QSystemTrayIcon& trayIcon() { return m_tray; }
    StatusPanel& panel() { return *m_panel; }
    const TrayHostWatch& trayHostWatch() const { return m_watch; }

signals:
    void clicked();

private:
    void place();
    void trayActivated(QSystemTrayIcon::ActivationReason reason);

    TrayHostWatch m_watch;
    QSystemTrayIcon m_tray;
    const std::unique_ptr<StatusPanel> m_panel;
    QPointer<QMenu> m_menu;
};

}  // namespace norvale::platform
