#pragma once
// Tells the user which takes crash recovery saved, through the desktop's notification server
// (org.freedesktop.Notifications), and opens a recovered session when its notification is
// clicked. One notification per folder, replaced when the same folder is announced again.
// The server needs no permission on this desktop. GUI thread.

#include "session/SessionFolder.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace norvale {

class RecoveryNotifications final : public QObject {
    Q_OBJECT

public:
    // `bus` reaches the notification server: the session bus in the product.
    explicit RecoveryNotifications(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // Called on the GUI thread with the folder whose notification was clicked.
    std::function<void(const SessionFolder&)> onOpen = [](const SessionFolder&) {};

    // Posts one notification per folder, in order; failures are logged, never reported.
    QCoro::Task<> notifyRecovered(std::vector<SessionFolder> folders);

    // Posts one notification without actions, such as "Export finished". `body` is plain text:
    // escaped for servers that read markup in bodies. `soundName`: a sound-theme name, or empty.
    // Resolves to the server's error text when posting failed, none when it was posted.
    QCoro::Task<std::optional<QString>> notify(QString summary, QString body, QString soundName);

    // The text under the title; the invitation to click only when the server offers actions.
    static QString body(const SessionFolder& folder, bool offersActions);
    // Plain text as a body-markup server shows it literally.
    static QString markupEscaped(QString text);

private slots:
    void actionInvoked(uint id, const QString& actionKey);

private:
    QDBusConnection m_bus;
    std::map<std::string, uint> m_idByFolder;      // the server's id of each folder's notification
    std::map<uint, SessionFolder> m_folderById;
};

}  // namespace norvale
