// The screen-saver inhibitor against a stand-in screen saver on the test's session bus.

#include "platform/system/ActivityInhibitor.h"

#include "platform/core/Logger.h"

#include "platform/system/support/PrivateBus.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace norvale::platform;
using norvale::testing::pumpUntil;

namespace {

// Answers Inhibit with a cookie and counts what is still inhibited.
class FakeScreenSaver final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    int active = 0;
public slots:
    uint Inhibit(const QString&, const QString&) {
        ++active;
        return ++m_next;
    }
    void UnInhibit(uint) { --active; }

private:
    uint m_next = 0;
};

}  // namespace

TEST(ActivityInhibitorTest, ARunningActivityHasATokenAndEndsWithIt) {
    // The process's session bus is a private one, made before anything connects to it.
    norvale::testing::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    QDBusConnection service = QDBusConnection::connectToBus(bus.address(), QStringLiteral("fake-screensaver"));
    ASSERT_TRUE(service.isConnected());
    FakeScreenSaver saver;
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));

    std::shared_ptr<void> token = ActivityInhibitor::begin(QStringLiteral("Recording the screen"));
    // A holder tells a running activity by its token.
    EXPECT_NE(token, nullptr);
    EXPECT_TRUE(pumpUntil([&] { return saver.active == 1 && ActivityInhibitor::isInhibiting(); }));
    token.reset();
    EXPECT_TRUE(pumpUntil([&] { return saver.active == 0; })) << "the screen saver was never told the activity ended";
    EXPECT_FALSE(ActivityInhibitor::isInhibiting());

    // Without a screen saver the activity still has a token; the bus's answer says why nothing
    // is inhibited.
    service.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
    LogCapture log;
    std::shared_ptr<void> unheld = ActivityInhibitor::begin(QStringLiteral("Recording the screen"));
    EXPECT_NE(unheld, nullptr);
    EXPECT_TRUE(pumpUntil([&] { return log.contains("No screen saver service; the screen may sleep during the recording"); }));
    EXPECT_FALSE(ActivityInhibitor::isInhibiting());
    unheld.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-screensaver"));
}

#include "ActivityInhibitorTest.moc"
