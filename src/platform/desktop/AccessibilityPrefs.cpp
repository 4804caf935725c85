/*
 * Keeps three desktop settings as flags, so the getters answer at once without touching the bus.
 * The constructor subscribes to the portal's change signal and then asks for each setting
 * asynchronously. Replies and later signals both end in apply(), the one place that writes the
 * flags and emits changed().
 */
#include "platform/desktop/AccessibilityPrefs.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>

namespace norvale::platform {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");

struct Setting {
    const char* nameSpace;
    const char* key;
};
constexpr Setting kAnimations{"org.gnome.desktop.interface", "enable-animations"};
constexpr Setting kHighContrast{"org.gnome.desktop.a11y.interface", "high-contrast"};
constexpr Setting kContrast{"org.freedesktop.appearance", "contrast"};   // 1: higher contrast

// The portal wraps the value in one or two variants, depending on its version.
QVariant unwrapped(QVariant value) {
    // Peels as many layers as there are, so a value wrapped once and one wrapped twice both come
    // out as the plain value.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

bool is(const Setting& s, const QString& nameSpace, const QString& key) {
    return nameSpace == QLatin1String(s.nameSpace) && key == QLatin1String(s.key);
}

class DesktopAccessibilityPrefs final : public AccessibilityPrefs {
    Q_OBJECT

public:
    explicit DesktopAccessibilityPrefs(QObject* parent) : AccessibilityPrefs(parent) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Without a session bus the flags keep their defaults for the life of the object.
        if (!bus.isConnected()) return;
        // Subscribed before the reads below, so a change made while they are under way is not
        // missed. The slot is found by its text signature, so renaming it or changing its
        // parameter must be matched here.
        bus.connect(kPortalService, kPortalPath, kSettings, QStringLiteral("SettingChanged"), this,
                    SLOT(onSettingChanged(QDBusMessage)));
        // The three replies arrive independently, so changed() may be emitted up to three times at
        // startup.
        for (const Setting& s : {kAnimations, kHighContrast, kContrast}) read(bus, s);
    }

    // The desktop stores whether animations are on, the opposite of what is asked here.
    bool reduceMotion() const override { return !m_animations; }
    // Either of the two contrast settings is enough.
    bool increaseContrast() const override { return m_highContrast || m_contrast; }

private slots:
    // Takes the whole message: Qt matches a slot of typed arguments against "ssv" poorly.
    void onSettingChanged(const QDBusMessage& message) {
        const QList<QVariant> arguments = message.arguments();
        // The signal carries a namespace, a key and the new value; any other shape is ignored.
        if (arguments.size() != 3) return;
        apply(arguments[0].toString(), arguments[1].toString(), unwrapped(arguments[2]));
    }

private:
    void read(QDBusConnection& bus, const Setting& s) {
        QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettings, QStringLiteral("Read"));
        call << QString::fromLatin1(s.nameSpace) << QString::fromLatin1(s.key);
        // The watcher is a child of this object, so when the object is destroyed before the reply,
        // the watcher goes too and the handler never runs. `s` is captured by copy because the
        // reply comes after the constructor's loop has ended; its pointers are to string literals
        // and stay valid.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, s](QDBusPendingCallWatcher* w) {
            // Deleted later, not now, because the watcher is still emitting the signal being
            // handled.
            w->deleteLater();
            QDBusPendingReply<QVariant> reply = *w;
            // No portal, or a desktop without the key: the preference stays off.
            if (reply.isError()) return;
            apply(QString::fromLatin1(s.nameSpace), QString::fromLatin1(s.key), unwrapped(reply.value()));
        });
    }

    void apply(const QString& nameSpace, const QString& key, const QVariant& value) {
        // The old flags are compared after the update, so a repeated value, or a setting that is
        // none of the three, emits nothing.
        const bool motion = m_animations;
        const bool high = m_highContrast;
        const bool contrast = m_contrast;
        if (is(kAnimations, nameSpace, key)) m_animations = value.toBool();
        if (is(kHighContrast, nameSpace, key)) m_highContrast = value.toBool();
        // A value that is no number converts to 0 and so reads as off, like every number other
        // than 1.
        if (is(kContrast, nameSpace, key)) m_contrast = value.toUInt() == 1;
        if (motion != m_animations || high != m_highContrast || contrast != m_contrast) emit changed();
    }

    // True until the desktop says otherwise, so that reduceMotion() starts as off.
    bool m_animations = true;
    bool m_highContrast = false;
    bool m_contrast = false;
};

}  // namespace

std::unique_ptr<AccessibilityPrefs> makeDesktopAccessibilityPrefs(QObject* parent) {
    return std::make_unique<DesktopAccessibilityPrefs>(parent);
}

}  // namespace norvale::platform

#include "AccessibilityPrefs.moc"
