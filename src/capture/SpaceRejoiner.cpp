/*
 * Finds windows that ask to be on every desktop but don't show on the active one, and brings them
 * back in two steps. The first clears their all-desktops bit at once; the second, posted to the
 * main thread, restores the remembered behaviour. Both go through the same setter, so property and
 * desktop change together.
 */
#include "capture/SpaceRejoiner.h"

#include "platform/core/Logger.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/core/SerialQueue.h"

#include <QGuiApplication>
#include <QPointer>
#include <QStringList>

namespace norvale {

SpaceRejoiner::SpaceRejoiner(platform::ShareableContentProviding& content, Desktop desktop)
    : m_content(content), m_desktop(std::move(desktop)) {}

SpaceRejoiner::~SpaceRejoiner() = default;

void SpaceRejoiner::start() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_spaceObserver) return;
    m_spaceObserver = m_content.watch([this](platform::ContentChange change) {
        if (change == platform::ContentChange::desktopChanged) rejoinActiveSpace();
    });
    m_screenObserver = m_content.watch([this](platform::ContentChange change) {
        if (change == platform::ContentChange::screenChanged) rejoinActiveSpace();
    });
}

uint32_t SpaceRejoiner::collectionBehavior(const QWindow* window) {
    return window->property(kCollectionBehaviorProperty).toUInt();
}

void SpaceRejoiner::setCollectionBehavior(QWindow* window, uint32_t behavior) {
    window->setProperty(kCollectionBehaviorProperty, QVariant::fromValue<uint32_t>(behavior));
    // Without this callback only the property is stored.
    if (m_desktop.setOnAllDesktops) m_desktop.setOnAllDesktops(window, behavior & kCanJoinAllSpaces);
}

void SpaceRejoiner::rejoinActiveSpace() {
    NORVALE_ASSERT_MAIN_THREAD();
    const QWindowList windows = m_desktop.windows ? m_desktop.windows() : QGuiApplication::topLevelWindows();
    QList<QWindow*> strays;
    for (QWindow* w : windows) {
        // isOnActiveSpace must be set, unlike the other two callbacks, which may be empty. It is
        // asked only about windows that carry the bit.
        if ((collectionBehavior(w) & kCanJoinAllSpaces) && !m_desktop.isOnActiveSpace(w)) strays.append(w);
    }
    if (strays.isEmpty()) return;
    QStringList names;
    for (QWindow* w : strays) names << QString::fromLatin1(w->metaObject()->className());
    platform::logNotice(lcApp(), QStringLiteral("Putting panels back on the active Space: %1").arg(names.join(", ")));
    for (QWindow* w : strays) {
        // Read before the bit is cleared, so that the posted task restores the other bits as well:
        // 0x5 becomes 0x4 now and 0x5 again later.
        const uint32_t remembered = collectionBehavior(w);
        setCollectionBehavior(w, remembered & ~kCanJoinAllSpaces);
        QPointer<QWindow> weak(w);
        std::weak_ptr<bool> alive = m_alive;
        platform::postToMainThread([this, weak, remembered, alive] {
            // Either the window or the rejoiner may be gone by the time this runs; m_alive expires
            // with the rejoiner.
            if (weak && !alive.expired()) setCollectionBehavior(weak, remembered);
        });
    }
}

}  // namespace norvale
