// A take ended by the system going to sleep, through the real sleep monitor and a stand-in
// logind on a private bus: the sleep may go on only once the take is finalised.

#include "recording/support/TakeFixture.h"

#include "platform/system/SleepMonitor.h"
#include "platform/system/support/PrivateBus.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <thread>

using namespace norvale;
using namespace norvale::testing;

namespace {

constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";

// Answers Inhibit with one end of a pipe and watches the other: when the inhibitor's holder
// closes its end, reads the session's manifest as it is on disk at that moment.
class FakeLogind final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    explicit FakeLogind(SessionFolder folder) : m_folder(std::move(folder)) {}
    ~FakeLogind() override {
        if (m_watcher.joinable()) m_watcher.join();
    }

    struct Seen {
        int inhibits = 0;
        QString what, mode;
        bool released = false;
        std::optional<SessionManifest::Status> statusAtRelease;   // none when unreadable
    };
    Seen seen() const {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString&, const QString&, const QString& mode) {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0) return {};
        {
            std::lock_guard lock(m_mutex);
            ++m_seen.inhibits;
            m_seen.what = what;
            m_seen.mode = mode;
        }
        if (m_watcher.joinable()) m_watcher.join();
        m_watcher = std::thread([this, readEnd = ends[0]] {
            char byte = 0;
            while (::read(readEnd, &byte, 1) > 0) {
            }
            ::close(readEnd);
            const auto manifest = SessionManifest::read(m_folder);
            std::lock_guard lock(m_mutex);
            m_seen.released = true;
            if (manifest) m_seen.statusAtRelease = manifest->status;
        });
        const QDBusUnixFileDescriptor handed(ends[1]);   // a duplicate travels with the reply
        ::close(ends[1]);
        return handed;
    }

private:
    const SessionFolder m_folder;
    mutable std::mutex m_mutex;
    Seen m_seen;   // guarded by m_mutex
    std::thread m_watcher;
};

}  // namespace

TEST(RecordingSleepTest, TheSleepWaitsUntilTheTakeIsFinalised) {
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    QDBusConnection service = QDBusConnection::connectToBus(bus.address(), QStringLiteral("fake-logind"));
    ASSERT_TRUE(service.isConnected());
    platform::SleepMonitor::useBus(QDBusConnection::connectToBus(bus.address(), QStringLiteral("norvale-system")));

    const auto observeSleep = [](std::function<void(std::shared_ptr<void>)> onWillSleep) {
        return platform::SleepMonitor::observe(std::move(onWillSleep));
    };
    TakeFixture take({.options = RecordingOptions{}, .observeSleep = observeSleep});
    // The stand-in answers on the GUI thread: a monitor that waited there for its answer would
    // never get one.
    auto* logind = new FakeLogind(take.folder);
    ASSERT_TRUE(service.registerObject(kLogindPath, logind, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.login1")));

    ASSERT_TRUE(await(take.session->prepare()));
    ASSERT_TRUE(pumpUntil([] { return platform::SleepMonitor::holdsInhibitor(); }));
    EXPECT_EQ(logind->seen().what, "sleep");
    EXPECT_EQ(logind->seen().mode, "delay");
    take.at(1000);
    ASSERT_TRUE(take.session->start());
    for (int i = 0; i < 10; ++i) take.frameAt(1000 + 0.1 * i);
    take.at(1001);

    QDBusMessage willSleep = QDBusMessage::createSignal(kLogindPath, kLogindManager, QStringLiteral("PrepareForSleep"));
    willSleep << true;
    ASSERT_TRUE(service.send(willSleep));
    ASSERT_TRUE(pumpUntil([&] { return logind->seen().released; })) << "the inhibitor was never released";
    const FakeLogind::Seen seen = logind->seen();
    EXPECT_EQ(seen.inhibits, 1);
    ASSERT_TRUE(seen.statusAtRelease);
    EXPECT_EQ(*seen.statusAtRelease, SessionManifest::Status::finalised) << "the sleep went on before the take was finalised";
    EXPECT_TRUE(take.eventsFinished());
    ASSERT_FALSE(take.events().empty());
    EXPECT_EQ(describe(take.events().front()), "stopped systemSleep");
    const auto onDisk = SessionManifest::read(take.folder);
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->stopReason, "systemSleep");
    EXPECT_FALSE(platform::SleepMonitor::holdsInhibitor());

    service.unregisterObject(kLogindPath);
    service.unregisterService(QStringLiteral("org.freedesktop.login1"));
    delete logind;
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
}

#include "RecordingSleepTest.moc"
