// Recovery notifications against a small notification server of the test's own on a private
// bus, reached over a connection of its own as a real server would be.
#include "library/RecoveryNotifications.h"

#include "session/SessionManifest.h"
#include "support/EventLoop.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <filesystem>

using namespace norvale;
using norvale::testing::pumpUntil;
namespace fs = std::filesystem;

namespace {

// The well-known name and object path of the desktop notification service. The fake must be
// registered under exactly these to be found by a client that looks for the real one.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// Its slots and signal are exported on the bus under the interface named in the class info, so
// calls arrive as they would at a real server. It records them and answers according to its flags.
class FakeNotificationServer final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        uint replacesId;
        QString summary;
        QString body;
        QStringList actions;
    };
    // Both flags are read at every capability request, so a test sets them before it announces
    // something.
    bool offersActions = true;
    bool readsMarkup = false;
    std::vector<Call> calls;
    int capabilityRequests = 0;

    // Stands for a click on the notification itself, which servers report with the "default"
    // action key.
    void invoke(uint id) { emit ActionInvoked(id, QStringLiteral("default")); }

public slots:
    QStringList GetCapabilities() {
        ++capabilityRequests;
        QStringList capabilities{"body"};
        if (offersActions) capabilities << "actions";
        if (readsMarkup) capabilities << "body-markup";
        return capabilities;
    }
    // Calls are matched by argument types and their order, so the signature must stay as the
    // notification standard has it, unused arguments included.
    uint Notify(const QString&, uint replacesId, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int) {
        calls.push_back({replacesId, summary, body, actions});
        // The call is already recorded here, so the first new notification gets 101 and the second
        // 102. A replacement keeps the id it replaces.
        return replacesId ? replacesId : static_cast<uint>(100 + calls.size());
    }

signals:
    void ActionInvoked(uint id, const QString& actionKey);
};

class RecoveryNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Staying in the foreground keeps the daemon a child that TearDown can end, and its
        // address is printed to standard output, where the next lines read it.
        m_daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(m_daemon.waitForStarted(10'000) && m_daemon.waitForReadyRead(10'000));
        const QString address = QString::fromUtf8(m_daemon.readLine().trimmed());
        m_serverBus.emplace(QDBusConnection::connectToBus(address, "notification-server"));
        m_appBus.emplace(QDBusConnection::connectToBus(address, "app"));
        ASSERT_TRUE(m_serverBus->isConnected() && m_appBus->isConnected());
        // The object comes before the name: whoever finds the service on the bus then also finds
        // the object behind it.
        ASSERT_TRUE(m_serverBus->registerObject(kPath, &server, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(m_serverBus->registerService(kService));
        notifications = std::make_unique<RecoveryNotifications>(*m_appBus);
        notifications->onOpen = [this](const SessionFolder& f) { opened.push_back(f); };
        base = m_dir.path().toStdString();
    }
    void TearDown() override {
        // The client goes first, as it works over the app's connection. The handles are then
        // dropped and both connection names given up, so the next test can use the same names with
        // a daemon of its own.
        notifications.reset();
        m_serverBus.reset();
        m_appBus.reset();
        QDBusConnection::disconnectFromBus("notification-server");
        QDBusConnection::disconnectFromBus("app");
        m_daemon.terminate();
        m_daemon.waitForFinished(5'000);
    }

    SessionFolder take(const std::string& name, std::optional<std::string> title) {
        const SessionFolder folder{base / name};
        fs::create_directories(folder.url);
        SessionManifest manifest;
        manifest.title = std::move(title);
        EXPECT_TRUE(manifest.write(folder));
        return folder;
    }
    // Waits by running the event loop, not by blocking: the fake server lives in this same thread
    // and can't answer until its slots get their turn.
    void announce(std::vector<SessionFolder> folders) {
        auto task = notifications->notifyRecovered(std::move(folders));
        ASSERT_TRUE(pumpUntil([&] { return task.isReady(); }));
    }

    QProcess m_daemon;
    std::optional<QDBusConnection> m_serverBus, m_appBus;
    QTemporaryDir m_dir;
    fs::path base;
    FakeNotificationServer server;
    std::unique_ptr<RecoveryNotifications> notifications;
    std::vector<SessionFolder> opened;
};

}  // namespace

TEST_F(RecoveryNotificationsTest, AnnouncesEachTakeAndOpensTheOneClicked) {
    const SessionFolder titled = take("2026-03-04 21-05-03", std::string(" Weekly\nDemo "));
    // A folder without a manifest has no title to read. It is still announced, with the text that
    // mentions no title.
    const SessionFolder unreadable{base / "2026-03-04 22-00-00"};
    fs::create_directories(unreadable.url);

    announce({});
    // An empty list ends before the server is even asked what it can do.
    EXPECT_EQ(server.capabilityRequests, 0);

    announce({titled, unreadable});
    ASSERT_EQ(server.calls.size(), 2u);
    EXPECT_EQ(server.calls[0].summary, "Recording recovered");
    // The stored title has spaces around it and a line break inside. The ends are trimmed and the
    // break becomes a space, so it fits in one sentence.
    EXPECT_EQ(server.calls[0].body, QString::fromUtf8("Norvale quit during “Weekly Demo”. Click to open what was saved."));
    EXPECT_EQ(server.calls[0].actions, (QStringList{"default", "Open"}));
    EXPECT_EQ(server.calls[1].body, "Norvale quit while recording. Click to open what was saved.");
    EXPECT_EQ(server.calls[0].replacesId, 0u);
    EXPECT_EQ(server.calls[1].replacesId, 0u);

    // Another application's notification is none of ours; the second take's opens it.
    server.invoke(7);
    // 102 is the id given to the second take. The foreign id 7 was sent before it, so a wrongly
    // opened folder would show up in the list as well.
    server.invoke(102);
    ASSERT_TRUE(pumpUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<SessionFolder>{unreadable});

    // The same take announced again replaces its notification.
    announce({titled});
    ASSERT_EQ(server.calls.size(), 3u);
    // The first take was given 101, and the client remembers that id for the folder.
    EXPECT_EQ(server.calls[2].replacesId, 101u);
}

TEST_F(RecoveryNotificationsTest, AServerWithoutActionsGetsNoInvitationToClick) {
    server.offersActions = false;
    announce({take("take", std::nullopt)});
    ASSERT_EQ(server.calls.size(), 1u);
    EXPECT_TRUE(server.calls[0].actions.isEmpty());
    // Without a title in the manifest the default one is quoted, and the body ends right after it,
    // with no request to click.
    EXPECT_TRUE(server.calls[0].body.startsWith(QString::fromUtf8("Norvale quit during “Recording ")));
    EXPECT_TRUE(server.calls[0].body.endsWith(QString::fromUtf8("”.")));
}

// A server that reads markup in bodies shows a title with "&" or "<" as typed, not as markup.
TEST_F(RecoveryNotificationsTest, TitlesReachAMarkupServerAsTyped) {
    const SessionFolder folder = take("take", std::string("Q&A <b>draft</b>"));
    for (const bool markup : {false, true}) {
        SCOPED_TRACE(markup ? "body markup" : "plain body");
        // The server changes between two announcements from the same client, so the client has to
        // ask for the capabilities each time.
        server.readsMarkup = markup;
        server.calls.clear();
        announce({folder});
        ASSERT_EQ(server.calls.size(), 1u);
        const QString expected = markup ? QString::fromUtf8("Norvale quit during “Q&amp;A &lt;b&gt;draft&lt;/b&gt;”. Click to open what was saved.")
                                        : QString::fromUtf8("Norvale quit during “Q&A <b>draft</b>”. Click to open what was saved.");
        // Escaping happens once and only for a server that reads markup; a plain one would show
        // "&amp;" literally.
        EXPECT_EQ(server.calls[0].body, expected);
        EXPECT_EQ(server.calls[0].summary, "Recording recovered");
    }
}

#include "RecoveryNotificationsTest.moc"
