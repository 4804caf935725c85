#include "platform/system/SleepMonitor.h"

#include "platform/core/Logger.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/core/SerialQueue.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace norvale::platform {

namespace {

constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";

// Lives on the GUI thread; receives logind's signal and owns the inhibitor descriptor.
class LogindWatcher final : public QObject {
    Q_OBJECT
public:
    explicit LogindWatcher(QDBusConnection bus) : m_bus(std::move(bus)) {
        if (!m_bus.isConnected()) {
            logNotice(lcApp(), QStringLiteral("No system bus; sleep will not end a recording first"));
            return;
        }
        m_connected = m_bus.connect(kLogindService, kLogindPath, kLogindManager, QStringLiteral("PrepareForSleep"), this,
                                    SLOT(prepareForSleep(bool)));
        if (!m_connected) logNotice(lcApp(), QStringLiteral("Couldn’t watch for sleep: logind is not on the system bus"));
    }

    // Matches the inhibitor to whether anyone observes; while a sleep waits for its holds, the
    // holds decide instead, and until the system is awake again no new one is taken.
    void setInhibited(bool on) {
        m_wanted = on;
        if (m_waitingForHolds) return;
        if (!on) {
            m_inhibitor.reset();
            return;
        }
        if (m_inhibitor || m_isAsking || !m_connected || m_asleep) return;
        // Asked without waiting: a slow system bus never holds up the GUI thread.
        QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, QStringLiteral("Inhibit"));
        call << QStringLiteral("sleep") << QStringLiteral("Norvale") << QStringLiteral("Recording the screen")
             << QStringLiteral("delay");
        m_isAsking = true;
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
            QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
            w->deleteLater();
            m_isAsking = false;
            if (reply.isError()) {
                logNotice(lcApp(), QStringLiteral("Couldn’t delay sleep: %1").arg(reply.error().message()));
                return;
            }
            // Kept only while still wanted; otherwise closing it hands the lock straight back.
            if (!m_waitingForHolds && !m_asleep && m_wanted) m_inhibitor = reply.value();
        });
    }
    bool holdsInhibitor() const { return m_inhibitor.has_value() && m_inhibitor->isValid(); }

    // The holds of sleep `generation` are gone or their time is up: let the sleep go on.
    void endHolds(uint64_t generation) {
        if (generation != m_generation || !m_waitingForHolds) return;
        m_waitingForHolds = false;
        m_deadline.cancel();
        m_inhibitor.reset();
    }

public slots:
    void prepareForSleep(bool starting);

private:
    QDBusConnection m_bus;
    bool m_connected = false;
    std::optional<QDBusUnixFileDescriptor> m_inhibitor;   // closing it lets the sleep go on
    bool m_wanted = false;             // someone observes
    bool m_isAsking = false;           // an Inhibit call is under way
    bool m_asleep = false;             // between PrepareForSleep(true) and (false)
    bool m_waitingForHolds = false;    // a sleep waits for the holds of m_generation
    uint64_t m_generation = 0;
    TimerHandle m_deadline;
};

struct Registry {
    std::mutex mutex;
    std::map<uint64_t, std::function<void(std::shared_ptr<void>)>> observers;   // guarded by mutex
    uint64_t nextID = 0;                                                      // guarded by mutex
    LogindWatcher* watcher = nullptr;                                         // GUI thread only
    std::optional<QDBusConnection> bus;                                       // GUI thread only
};

Registry& registry() {
    static Registry r;
    return r;
}

// GUI thread: makes the watcher on first use and matches the inhibitor to the observers.
void updateInhibitor() {
    NORVALE_ASSERT_MAIN_THREAD();
    Registry& r = registry();
    // Lives as long as the process.
    if (!r.watcher) r.watcher = new LogindWatcher(r.bus ? *r.bus : QDBusConnection::systemBus());
    bool any = false;
    {
        std::lock_guard lock(r.mutex);
        any = !r.observers.empty();
    }
    r.watcher->setInhibited(any);
}

// What an observer keeps while the sleep waits for it; its copies share one.
struct SleepHold {
    const uint64_t generation;
    explicit SleepHold(uint64_t g) : generation(g) {}
    ~SleepHold() {
        postToMainThread([g = generation] {
            if (LogindWatcher* w = registry().watcher) w->endHolds(g);
        });
    }
    SleepHold(const SleepHold&) = delete;
    SleepHold& operator=(const SleepHold&) = delete;
};

void LogindWatcher::prepareForSleep(bool starting) {
    if (!starting) {
        m_asleep = false;
        endHolds(m_generation);
        updateInhibitor();   // awake again: take a new delay lock for the takes still running
        return;
    }
    m_asleep = true;
    const uint64_t generation = ++m_generation;
    m_waitingForHolds = true;
    m_deadline = MainThreadScheduler::shared().after(SleepMonitor::kLongestDelayNs, [generation] {
        if (LogindWatcher* w = registry().watcher) w->endHolds(generation);
    });
    std::vector<std::function<void(std::shared_ptr<void>)>> handlers;
    {
        std::lock_guard lock(registry().mutex);
        for (const auto& [id, handler] : registry().observers) handlers.push_back(handler);
    }
    {
        const std::shared_ptr<void> hold = std::make_shared<SleepHold>(generation);
        for (const auto& handler : handlers) handler(hold);
    }
    // When no observer kept its hold, its release is already on its way.
}

// The registration's token: a real value, removed from the registry when the last copy goes.
struct Registration {
    const uint64_t id;
    explicit Registration(uint64_t i) : id(i) {}
    ~Registration() {
        {
            std::lock_guard lock(registry().mutex);
            registry().observers.erase(id);
        }
        postToMainThread([] { updateInhibitor(); });
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
};

}  // namespace

std::shared_ptr<void> SleepMonitor::observe(std::function<void(std::shared_ptr<void>)> onWillSleep) {
    uint64_t id = 0;
    {
        std::lock_guard lock(registry().mutex);
        id = registry().nextID++;
        registry().observers.emplace(id, std::move(onWillSleep));
    }
    postToMainThread([] { updateInhibitor(); });
    return std::make_shared<Registration>(id);
}

void SleepMonitor::useBus(const QDBusConnection& bus) {
    NORVALE_ASSERT_MAIN_THREAD();
    Q_ASSERT_X(!registry().watcher, Q_FUNC_INFO, "the bus is chosen before the first observer registers");
    registry().bus = bus;
}

bool SleepMonitor::holdsInhibitor() {
    NORVALE_ASSERT_MAIN_THREAD();
    return registry().watcher && registry().watcher->holdsInhibitor();
}

}  // namespace norvale::platform

#include "SleepMonitor.moc"
