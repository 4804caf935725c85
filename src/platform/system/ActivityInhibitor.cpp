/*
 * Sends Inhibit without waiting and hands back a token at once; the reply and the token's
 * destructor then meet in a shared Activity. Whichever of the two comes second sends the cookie
 * back, so a cookie is returned once. The Activity has no lock, so the reply and the token's
 * release must both happen on the GUI thread.
 */
#include "platform/system/ActivityInhibitor.h"

#include "platform/core/Logger.h"
#include "platform/core/SerialQueue.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <atomic>

namespace norvale::platform {

namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kInterface = "org.freedesktop.ScreenSaver";

// Cookies held over all activities: up when a reply brings one, down when it is sent back.
std::atomic<int> g_inhibiting{0};

// One activity: the cookie arrives asynchronously, so an activity ended before the answer
// uninhibits when the answer comes.
struct Activity {
    bool ended = false;
    std::optional<uint32_t> cookie;

    // Call it once for each counted cookie, or the count goes wrong. The answer is not awaited,
    // and the count drops at once.
    static void uninhibit(uint32_t cookie) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
        call << cookie;
        QDBusConnection::sessionBus().asyncCall(call);
        --g_inhibiting;
    }
};

}  // namespace

std::shared_ptr<void> ActivityInhibitor::begin(const QString& reason) {
    NORVALE_ASSERT_MAIN_THREAD();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        logNotice(lcApp(), QStringLiteral("No session bus; the screen may sleep during the recording"));
        // A placeholder whose release does nothing, so callers get a non-null token here too.
        return std::make_shared<int>(0);
    }
    auto activity = std::make_shared<Activity>();
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    call << QStringLiteral("Norvale") << reason;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // The capture keeps the Activity alive when the token is released before the reply.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [activity](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<uint32_t> reply = *w;
        w->deleteLater();
        if (reply.isError()) {
            // The bus answers for a service that isn't there; no call here waits for it.
            if (reply.error().type() == QDBusError::ServiceUnknown) {
                logNotice(lcApp(), QStringLiteral("No screen saver service; the screen may sleep during the recording"));
            } else {
                logNotice(lcApp(), QStringLiteral("Couldn’t keep the screen awake: %1").arg(reply.error().message()));
            }
            return;
        }
        // Counted even for an ended activity, because uninhibit() takes it off again: 0, 1, 0.
        ++g_inhibiting;
        if (activity->ended) {
            Activity::uninhibit(reply.value());
        } else {
            activity->cookie = reply.value();
        }
    });
    // The token is a real object, so a holder can tell a running activity from none.
    struct Token {
        std::shared_ptr<Activity> activity;
        ~Token() {
            activity->ended = true;
            // No cookie here means that the reply is still to come and will find `ended` set, or
            // that Inhibit failed and there is nothing to undo.
            if (activity->cookie) Activity::uninhibit(*std::exchange(activity->cookie, std::nullopt));
        }
    };
    auto token = std::make_shared<Token>();
    token->activity = activity;
    return token;
}

bool ActivityInhibitor::isInhibiting() { return g_inhibiting.load() > 0; }

}  // namespace norvale::platform
