/*
 * Reports when the current desktop stops or resumes being the one read at start. start() asks for
 * a marker reading and then watches for changes; each desktop change runs check(), which compares
 * a new reading with the marker and calls back when the answer flips. Readings run through
 * readDesktop(), out to the reader queue and back to the main thread, where a generation number
 * filters out stale ones.
 */
#include "capture/SpaceTracker.h"

#include "platform/core/Logger.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/core/SerialQueue.h"

namespace norvale {

namespace {
constexpr int64_t kRecheckDelayNs = 500'000'000;
}

SpaceTracker::SpaceTracker(uint32_t displayID, platform::ShareableContentProviding& content,
                           platform::Scheduler& scheduler)
    : m_displayID(displayID), m_content(content), m_scheduler(scheduler),
      m_reader(std::make_unique<platform::SerialQueue>(std::string(platform::kBundleIdentifier) + ".capture.spaces")) {}

SpaceTracker::~SpaceTracker() {
    stop();
    m_alive.reset();
    m_reader.reset();   // waits for a read under way; its answer finds the tracker gone
}

void SpaceTracker::readDesktop(std::function<void(Reading)> then) {
    std::weak_ptr<bool> alive = m_alive;
    // On a fresh tracker start() makes this 2, as the stop() inside it counts too; a later stop()
    // makes it 3, and a reading tagged 2 is dropped.
    const uint64_t generation = m_generation;
    platform::ShareableContentProviding* content = &m_content;
    m_reader->async([this, alive, generation, content, then = std::move(then)] {
        auto read = content->shareableContent();
        const Reading desktop = read ? read->currentDesktop : std::nullopt;
        platform::postToMainThread([this, alive, generation, desktop, then] {
            // The weak pointer is tested first, since m_generation can't be read once the tracker
            // is gone.
            if (alive.expired() || generation != m_generation) return;
            then(desktop);
        });
    });
}

void SpaceTracker::start(std::function<void(bool)> onChange) {
    NORVALE_ASSERT_MAIN_THREAD();
    stop();
    ++m_generation;
    m_onChange = std::move(onChange);
    m_reportedState = true;
    // Asked for before the watch exists, so a change reported at once queues its reading behind
    // this one.
    readDesktop([this](Reading desktop) {
        m_marker = desktop;
        if (!desktop)
            platform::logError(lcSources(),
                               QStringLiteral("The Space marker isn’t on the active Space right after it was ordered in"));
    });
    m_observer = m_content.watch([this](platform::ContentChange change) {
        if (change == platform::ContentChange::desktopChanged) activeSpaceChanged();
    });
}

void SpaceTracker::activeSpaceChanged() {
    NORVALE_ASSERT_MAIN_THREAD();
    check();
    // Changes at 0 and 0.3 s leave one recheck, at 0.8 s.
    m_recheck.cancel();
    std::weak_ptr<bool> alive = m_alive;
    m_recheck = m_scheduler.after(kRecheckDelayNs, [this, alive] {
        if (alive.expired()) return;
        check();
    });
}

void SpaceTracker::check() {
    // Readings come back in the order they were asked for, so the marker's comes first.
    readDesktop([this](Reading desktop) {
        if (!m_marker) return;
        // Unknown now, or the desktop the take started on is unknown: nothing to tell.
        if (!desktop || !*m_marker) return;
        // With marker 2, readings 2, 3, 3, 2 report inactive once, then active once.
        const bool active = *desktop == **m_marker;
        if (active == m_reportedState) return;
        m_reportedState = active;
        platform::logInfo(lcSources(), QStringLiteral("Recorded Space is %1")
                                           .arg(active ? QStringLiteral("active") : QStringLiteral("inactive")));
        if (m_onChange) m_onChange(active);
    });
}

void SpaceTracker::stop() {
    ++m_generation;
    m_observer.reset();
    m_recheck.cancel();
    m_recheck = {};
    m_marker.reset();
    m_onChange = nullptr;
}

}  // namespace norvale
