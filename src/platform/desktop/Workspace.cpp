/*
 * Reveals an item through a D-Bus call whose outcome arrives later in a reply handler, and opens
 * URLs directly through QDesktopServices. The folder fallback runs at once when the session bus
 * isn't connected, otherwise only after an error reply, so callers of the reveal never learn which
 * way it went. The class holds no state between calls.
 */
#include "platform/desktop/Workspace.h"

#include "platform/core/Logger.h"
#include "platform/core/SerialQueue.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

namespace norvale::platform {

namespace {

constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr const char* kPath = "/org/freedesktop/FileManager1";
constexpr const char* kInterface = "org.freedesktop.FileManager1";

// The folder holding the item, opened when no file manager shows the item itself.
void openEnclosingFolder(const QString& path) {
    // Drops the last component: /a/b/clip.mp4 gives /a/b.
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
        qCDebug(lcApp) << "no application opened the folder" << privateArg(folder);
    }
}

class SystemWorkspace final : public Workspace {
public:
    void revealInFileManager(const QString& path) override {
        NORVALE_ASSERT_MAIN_THREAD();
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            openEnclosingFolder(path);
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("ShowItems"));
        const QString uri = QString::fromUtf8(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded());
        call << QStringList{uri} << QString();
        // Asynchronous: a file manager being started by the bus must not hold the GUI thread.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
        // The path is captured by value because the caller's reference may be gone when the reply
        // comes; nothing here uses the workspace, which may be gone too.
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [path](QDBusPendingCallWatcher* w) {
            QDBusPendingReply<> reply = *w;
            // Deferred, since the watcher is still emitting this signal.
            w->deleteLater();
            if (!reply.isError()) return;
            qCDebug(lcApp) << "the file manager didn't show the item:" << reply.error().name();
            openEnclosingFolder(path);
        });
    }

    bool open(const QUrl& url) override {
        NORVALE_ASSERT_MAIN_THREAD();
        return QDesktopServices::openUrl(url);
    }
};

}  // namespace

std::unique_ptr<Workspace> makeSystemWorkspace() { return std::make_unique<SystemWorkspace>(); }

}  // namespace norvale::platform
