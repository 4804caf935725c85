#include "capture/SpaceTracker.h"

#include "platform/core/Logger.h"
#include "platform/core/SerialQueue.h"

namespace norvale {

namespace {
constexpr int64_t kRecheckDelayNs = 500'000'000;
}

SpaceTracker::SpaceTracker(uint32_t displayID, platform::ShareableContentProviding& content,
                           platform::Scheduler& scheduler)
    : m_displayID(displayID), m_content(content), m_scheduler(scheduler) {}

SpaceTracker::~SpaceTracker() { stop(); }

std::optional<uint32_t> SpaceTracker::currentDesktop() {
    auto content = m_content.shareableContent();
    if (!content) return std::nullopt;
    return content->currentDesktop;
}

bool SpaceTracker::markerIsOnActiveSpace() {
    if (!m_marker || !*m_marker) return true;
    return currentDesktop() == **m_marker;
}

void SpaceTracker::start(std::function<void(bool)> onChange) {
    NORVALE_ASSERT_MAIN_THREAD();
    stop();
    m_marker = currentDesktop();
    m_onChange = std::move(onChange);
    m_reportedState = true;
    if (!*m_marker)
        platform::logError(lcSources(),
                           QStringLiteral("The Space marker isn’t on the active Space right after it was ordered in"));
    m_observer = m_content.watch([this](platform::ContentChange change) {
        if (change == platform::ContentChange::desktopChanged) activeSpaceChanged();
    });
}

void SpaceTracker::activeSpaceChanged() {
    NORVALE_ASSERT_MAIN_THREAD();
    check();
    m_recheck.cancel();
    std::weak_ptr<bool> alive = m_alive;
    m_recheck = m_scheduler.after(kRecheckDelayNs, [this, alive] {
        if (alive.expired()) return;
        check();
    });
}

void SpaceTracker::check() {
    if (!m_marker) return;
    const bool active = markerIsOnActiveSpace();
    if (active == m_reportedState) return;
    m_reportedState = active;
    platform::logInfo(lcSources(),
                      QStringLiteral("Recorded Space is %1").arg(active ? QStringLiteral("active") : QStringLiteral("inactive")));
    if (m_onChange) m_onChange(active);
}

void SpaceTracker::stop() {
    m_observer.reset();
    m_recheck.cancel();
    m_recheck = {};
    m_marker.reset();
    m_onChange = nullptr;
}

}  // namespace norvale
