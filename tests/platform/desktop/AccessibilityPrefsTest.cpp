// The desktop's accessibility preferences read from a settings portal on the test's private
// session bus: none at all, then a stand-in portal that answers and announces changes.

#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/system/support/PrivateBus.h"
#include "support/EventLoop.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <map>

using namespace norvale;
using norvale::testing::pumpUntil;

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");

// One round trip to the bus: every message sent before it has been delivered once it returns.
bool roundTrip() {
    bool answered = false;
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId")));
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&] { answered = true; });
    return pumpUntil([&] { return answered; });
}

// The stand-in portal has a connection of its own, as a real portal is another process.
QDBusConnection portalBus() { return QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-portal"); }

class FakeSettingsPortal final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    std::map<std::pair<QString, QString>, QVariant> values;

    void change(const QString& nameSpace, const QString& key, const QVariant& value) {
        values[{nameSpace, key}] = value;
        emit SettingChanged(nameSpace, key, QDBusVariant(value));
    }

public slots:
    QDBusVariant Read(const QString& nameSpace, const QString& key, const QDBusMessage& message) {
        const auto it = values.find({nameSpace, key});
        if (it == values.end()) {
            message.setDelayedReply(true);
            portalBus().send(
                message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), "no such key"));
            return {};
        }
        // Older portals wrap the value in a second variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(it->second)));
    }

signals:
    void SettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);
};

class AccessibilityPrefsTest : public ::testing::Test {
protected:
    // The program's own session bus, made before anything connects to one: a stand-in portal
    // registered here is never read by another test, nor another test's by these.
    static void SetUpTestSuite() { norvale::testing::processSessionBus(); }
    void SetUp() override {
        ASSERT_TRUE(norvale::testing::processSessionBus().isRunning()) << "dbus-daemon did not start";
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    }
    void TearDown() override {
        portalBus().unregisterObject(kPath);
        portalBus().unregisterService(kService);
    }
};

}  // namespace

TEST_F(AccessibilityPrefsTest, WithoutAPortalBothAreOff) {
    auto prefs = platform::makeDesktopAccessibilityPrefs();
    int changes = 0;
    QObject::connect(prefs.get(), &platform::AccessibilityPrefs::changed, [&] { ++changes; });
    // The reads are answered with errors; a round trip of our own passes them.
    ASSERT_TRUE(roundTrip());
    ASSERT_TRUE(roundTrip());
    EXPECT_FALSE(prefs->reduceMotion());
    EXPECT_FALSE(prefs->increaseContrast());
    EXPECT_EQ(changes, 0);
}

TEST_F(AccessibilityPrefsTest, FollowsThePortalsValuesAndChanges) {
    FakeSettingsPortal portal;
    portal.values[{"org.gnome.desktop.interface", "enable-animations"}] = false;
    portal.values[{"org.gnome.desktop.a11y.interface", "high-contrast"}] = false;
    ASSERT_TRUE(portalBus().registerObject(kPath, &portal, QDBusConnection::ExportAllSlots |
                                                                                 QDBusConnection::ExportAllSignals));
    ASSERT_TRUE(portalBus().registerService(kService));

    auto prefs = platform::makeDesktopAccessibilityPrefs();
    int changes = 0;
    QObject::connect(prefs.get(), &platform::AccessibilityPrefs::changed, [&] { ++changes; });
    ASSERT_TRUE(pumpUntil([&] { return prefs->reduceMotion(); })) << "animations off means Reduce Motion";
    EXPECT_FALSE(prefs->increaseContrast());
    EXPECT_EQ(changes, 1);

    portal.change("org.freedesktop.appearance", "contrast", 1u);
    ASSERT_TRUE(pumpUntil([&] { return prefs->increaseContrast(); }));
    portal.change("org.gnome.desktop.interface", "enable-animations", true);
    ASSERT_TRUE(pumpUntil([&] { return !prefs->reduceMotion(); }));
    portal.change("org.gnome.desktop.interface", "gtk-theme", QStringLiteral("Adwaita"));
    portal.change("org.freedesktop.appearance", "contrast", 1u);
    ASSERT_TRUE(roundTrip());
    EXPECT_EQ(changes, 3) << "unrelated keys and equal values are no change";
}

#include "AccessibilityPrefsTest.moc"
