// Revealing a file through a stand-in file manager on the test's own session bus, and the folder
// opened instead when no file manager shows it.

#include "platform/desktop/Workspace.h"

#include "platform/desktop/support/FakeFileManager.h"
#include "platform/system/support/PrivateBus.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QTemporaryDir>

using namespace norvale::platform;
using norvale::testing::pumpUntil;

namespace {

// Takes file: URLs that QDesktopServices would hand to the desktop.
class UrlCatcher final : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

}  // namespace

TEST(WorkspaceTest, RevealAsksTheFileManagerAndOpensTheFolderWhenNoneShowsTheFile) {
    norvale::testing::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    // Before anything in the process connects to the session bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    QDBusConnection service = QDBusConnection::connectToBus(bus.address(), QStringLiteral("fake-file-manager"));
    ASSERT_TRUE(service.isConnected());
    norvale::testing::FakeFileManager fileManager;
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                       QDBusConnection::ExportAllSlots));
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A name that must be percent-encoded in the URI.
    const QString path = dir.filePath(QStringLiteral("Take – 1 #2 é.mp4"));
    const QString uri = QStringLiteral("file://") + QString::fromUtf8(QUrl::toPercentEncoding(path, "/"));
    const QUrl folder = QUrl::fromLocalFile(QDir(dir.path()).absolutePath());

    struct Case {
        const char* name;
        bool registered;
        bool fails;
        bool showsItem;
    };
    const Case cases[] = {
        {"a file manager shows the item", true, false, true},
        {"a file manager that fails", true, true, false},
        {"no file manager on the bus", false, false, false},
    };
    std::unique_ptr<Workspace> workspace = makeSystemWorkspace();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fileManager.fails = c.fails;
        fileManager.shown.clear();
        catcher.urls.clear();
        if (c.registered) {
            ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        } else {
            service.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        }

        workspace->revealInFileManager(path);
        if (c.showsItem) {
            ASSERT_TRUE(pumpUntil([&] { return !fileManager.shown.empty(); }));
            EXPECT_EQ(fileManager.shown.front(), QStringList{uri});
            // A round trip on the same connection after the answer: once the bus has answered
            // it, the file manager's answer has been handled and a fallback would have run.
            QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            EXPECT_TRUE(catcher.urls.empty());
        } else {
            ASSERT_TRUE(pumpUntil([&] { return !catcher.urls.empty(); }));
            EXPECT_EQ(catcher.urls.front(), folder);
            EXPECT_TRUE(fileManager.shown.empty());
        }
    }

    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    service.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
}

#include "WorkspaceTest.moc"
