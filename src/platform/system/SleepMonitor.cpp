#include "platform/system/SleepMonitor.h"

#include "platform/core/Logger.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/core/SerialQueue.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include <map>
#include <mutex>
#include <optional>

namespace norvale::platform {

namespace {

constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";

// Lives on the GUI thread; receives logind's signal and owns the inhibitor descriptor.
class LogindWatcher final : public QObject {
    Q_OBJECT
public:
    LogindWatcher() {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) {
            logNotice(lcApp(), QStringLiteral("No system bus; sleep will not end a recording first"));
            return;
        }
        m_connected = bus.connect(kLogindService, kLogindPath, kLogindManager, QStringLiteral("PrepareForSleep"), this,
                                  SLOT(prepareForSleep(bool)));
        if (!m_connected) logNotice(lcApp(), QStringLiteral("Couldn’t watch for sleep: logind is not on the system bus"));
    }

    void setInhibited(bool on) {
        if (!on) {
            m_inhibitor.reset();
            return;
        }
        if (m_inhibitor || !m_connected) return;
        QDBusInterface manager(kLogindService, kLogindPath, kLogindManager, QDBusConnection::systemBus());
        QDBusReply<QDBusUnixFileDescriptor> reply =
            manager.call(QStringLiteral("Inhibit"), QStringLiteral("sleep"), QStringLiteral("Norvale"),
                         QStringLiteral("Recording the screen"), QStringLiteral("delay"));
        if (reply.isValid()) {
            m_inhibitor = reply.value();
        } else {
            logNotice(lcApp(), QStringLiteral("Couldn’t delay sleep: %1").arg(reply.error().message()));
        }
    }
    bool holdsInhibitor() const { return m_inhibitor.has_value() && m_inhibitor->isValid(); }

public slots:
    void prepareForSleep(bool starting);

private:
    bool m_connected = false;
    std::optional<QDBusUnixFileDescriptor> m_inhibitor;   // closing it lets the sleep go on
};

struct Registry {
    std::mutex mutex;
    std::map<uint64_t, std::function<void()>> observers;   // guarded by mutex
    uint64_t nextID = 0;                                   // guarded by mutex
    LogindWatcher* watcher = nullptr;                      // GUI thread only
};

Registry& registry() {
    static Registry r;
    return r;
}

// GUI thread: makes the watcher on first use and matches the inhibitor to the observers.
void updateInhibitor() {
    NORVALE_ASSERT_MAIN_THREAD();
    Registry& r = registry();
    if (!r.watcher) r.watcher = new LogindWatcher();   // lives as long as the process
    bool any = false;
    {
        std::lock_guard lock(r.mutex);
        any = !r.observers.empty();
    }
    r.watcher->setInhibited(any);
}

void notifyObservers() {
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(registry().mutex);
        for (const auto& [id, handler] : registry().observers) handlers.push_back(handler);
    }
    for (const auto& handler : handlers) handler();
}

void LogindWatcher::prepareForSleep(bool starting) {
    if (!starting) {
        updateInhibitor();   // awake again: take a new delay lock for the takes still running
        return;
    }
    notifyObservers();
    // The takes have begun to finalise; holding on longer only delays the sleep.
    setInhibited(false);
}

}  // namespace

std::shared_ptr<void> SleepMonitor::observe(std::function<void()> onWillSleep) {
    uint64_t id = 0;
    {
        std::lock_guard lock(registry().mutex);
        id = registry().nextID++;
        registry().observers.emplace(id, std::move(onWillSleep));
    }
    postToMainThread([] { updateInhibitor(); });
    return std::shared_ptr<void>(nullptr, [id](void*) {
        {
            std::lock_guard lock(registry().mutex);
            registry().observers.erase(id);
        }
        postToMainThread([] { updateInhibitor(); });
    });
}

void SleepMonitor::simulateWillSleep() {
    NORVALE_ASSERT_MAIN_THREAD();
    notifyObservers();
}

bool SleepMonitor::holdsInhibitor() {
    NORVALE_ASSERT_MAIN_THREAD();
    return registry().watcher && registry().watcher->holdsInhibitor();
}

}  // namespace norvale::platform

#include "SleepMonitor.moc"
