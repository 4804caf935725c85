/*
 * Posts notifications over D-Bus as coroutines: a post first asks the server for its capabilities,
 * shapes the text to them, then awaits the Notify reply. notifyRecovered stores the returned id in
 * two maps: folder to id lets a later announcement replace the earlier one, and id to folder lets
 * actionInvoked find what to open. notify stores nothing. The maps have no lock and belong to the
 * GUI thread.
 */
#include "library/RecoveryNotifications.h"

#include "library/RecordingTitles.h"
#include "platform/core/Continuation.h"
#include "platform/core/Logger.h"
#include "platform/core/SerialQueue.h"
#include "session/SessionManifest.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace norvale {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kClickToOpen = QStringLiteral(" Click to open what was saved.");

// The answer to `call`, awaited without blocking the GUI thread.
QCoro::Task<QDBusMessage> callAsync(QDBusConnection bus, QDBusMessage call) {
    platform::Continuation<QDBusMessage> done;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // The watcher frees itself with deleteLater because this lambda runs inside the watcher's own
    // signal.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [done, watcher] {
        done.resume(watcher->reply());
        watcher->deleteLater();
    });
    const std::optional<QDBusMessage> reply = co_await done;
    // No value becomes a default message of type InvalidMessage, which fails the callers'
    // ReplyMessage test as an error does.
    co_return reply.value_or(QDBusMessage());
}

}  // namespace

RecoveryNotifications::RecoveryNotifications(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(std::move(bus)) {
    NORVALE_ASSERT_MAIN_THREAD();
    // The slot is looked up from this text at run time: renaming actionInvoked or changing its
    // parameters breaks clicks, not the build.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
}

QString RecoveryNotifications::body(const SessionFolder& folder, bool offersActions) {
    QString text;
    if (auto manifest = SessionManifest::read(folder)) {
        std::optional<QString> title;
        if (manifest->title) title = sanitizedTitle(QString::fromStdString(*manifest->title));
        if (!title) title = defaultTitle(manifest->createdAt, RecordingDateFormat::current());
        text = QStringLiteral("Norvale quit during “%1”.").arg(*title);
    } else {
        text = QStringLiteral("Norvale quit while recording.");
    }
    return offersActions ? text + kClickToOpen : text;
}

QString RecoveryNotifications::markupEscaped(QString text) {
    // Only the three characters that markup gives meaning to: servers differ on other entities.
    text.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    // Must follow the ampersand's replacement: in the other order "<" would become "&lt;" and then
    // "&amp;lt;".
    text.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    text.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return text;
}

QCoro::Task<> RecoveryNotifications::notifyRecovered(std::vector<SessionFolder> folders) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (folders.empty()) co_return;
    const QDBusMessage capabilities = co_await callAsync(
        m_bus, QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities")));
    // A failed or empty answer counts as no capability: posting goes on without actions and with
    // the body unescaped.
    const bool offersActions = capabilities.type() == QDBusMessage::ReplyMessage && !capabilities.arguments().isEmpty() &&
                               capabilities.arguments().first().toStringList().contains(QStringLiteral("actions"));
    const bool readsMarkup = capabilities.type() == QDBusMessage::ReplyMessage && !capabilities.arguments().isEmpty() &&
                             capabilities.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
    // Each reply is awaited before the next post, so a folder listed twice replaces its own first
    // notification.
    for (const SessionFolder& folder : folders) {
        const std::string key = folder.url.string();
        QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        // This iterator is used after the co_await below; map insertions keep it valid, and
        // nothing here erases from m_idByFolder.
        const auto previous = m_idByFolder.find(key);
        QVariantMap hints;
        hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(platform::kBundleIdentifier));
        // Id 0 asks for a new notification; a stored id, say 7, replaces that one. The cast keeps
        // the D-Bus argument unsigned, as Notify expects.
        notify << QStringLiteral("Norvale") << static_cast<uint>(previous == m_idByFolder.end() ? 0 : previous->second)
               << QString() << QStringLiteral("Recording recovered")
               << (readsMarkup ? markupEscaped(body(folder, offersActions)) : body(folder, offersActions))
               << (offersActions ? QStringList{QStringLiteral("default"), QStringLiteral("Open")} : QStringList{}) << hints
               << -1;
        const QDBusMessage reply = co_await callAsync(m_bus, notify);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            platform::logError(lcApp(), QStringLiteral("Couldn’t post the recovery notification: %1").arg(reply.errorMessage()));
            // Both maps stay as they were, so an earlier notification for this folder can still be
            // clicked.
            continue;
        }
        const uint id = reply.arguments().first().toUInt();
        // Erase the old id before storing the new one. If the server answers 7 for 7, erasing last
        // would drop the fresh entry; if it answers 9, the next line overwrites previous->second
        // and 7 could no longer be found.
        if (previous != m_idByFolder.end()) m_folderById.erase(previous->second);
        m_idByFolder[key] = id;
        m_folderById.insert_or_assign(id, folder);
    }
}

QCoro::Task<std::optional<QString>> RecoveryNotifications::notify(QString summary, QString body, QString soundName) {
    NORVALE_ASSERT_MAIN_THREAD();
    const QDBusMessage capabilities = co_await callAsync(
        m_bus, QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities")));
    const bool readsMarkup = capabilities.type() == QDBusMessage::ReplyMessage && !capabilities.arguments().isEmpty() &&
                             capabilities.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
    if (readsMarkup) body = markupEscaped(body);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(platform::kBundleIdentifier));
    if (!soundName.isEmpty()) hints.insert(QStringLiteral("sound-name"), soundName);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << QStringLiteral("Norvale") << uint(0) << QString() << summary << body << QStringList{} << hints << -1;
    const QDBusMessage reply = co_await callAsync(m_bus, call);
    // Callers must test for a value, not for text: a reply without arguments fails with an empty
    // message.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) co_return reply.errorMessage();
    co_return std::nullopt;
}

void RecoveryNotifications::actionInvoked(uint id, const QString&) {
    // Ids of other applications' notifications arrive here too.
    const auto it = m_folderById.find(id);
    if (it == m_folderById.end()) return;
    // A copy, so the folder stays valid even if onOpen leads to a change in the map.
    const SessionFolder folder = it->second;
    if (onOpen) onOpen(folder);
}

}  // namespace norvale
