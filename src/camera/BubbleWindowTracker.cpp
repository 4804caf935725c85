/*
 * Polls a window on a serial queue and carries its changes to the GUI thread through a shared
 * block. poll() compares each reading with the last one it passed on, stores a new one as `newest`
 * and posts a delivery unless one is already waiting. The delivery empties `newest` under the
 * mutex and calls onState outside it. Posted work holds the block weakly, so a delivery that runs
 * after the tracker is gone does nothing.
 */
#include "camera/BubbleWindowTracker.h"

#include "platform/core/Logger.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/x11/X11ShareableContent.h"

#include <mutex>

namespace norvale {

struct BubbleWindowTracker::Shared {
    std::mutex mutex;
    bool alive = true;                     // guarded by mutex
    std::optional<WindowState> newest;     // guarded by mutex
    bool deliveryPending = false;          // guarded by mutex
    std::function<void(const WindowState&)> onState;   // GUI thread only
};

BubbleWindowTracker::BubbleWindowTracker(uint32_t windowID, Reader reader, std::function<void(const WindowState&)> onState)
    : m_windowID(windowID), m_reader(std::move(reader)), m_shared(std::make_shared<Shared>()),
      m_queue(std::string(platform::kBundleIdentifier) + ".camera.windowTracker") {
    // Must be set before the first poll is queued, since a delivery may follow at once and reads
    // it without the lock.
    m_shared->onState = std::move(onState);
    m_queue.async([this] { poll(); });
    m_timer = m_queue.every(kPollIntervalNs, [this] { poll(); });
}

BubbleWindowTracker::~BubbleWindowTracker() {
    m_timer.cancel();
    // Released at the end of this body, before the members and with them the mutex can go.
    std::lock_guard lock(m_shared->mutex);
    m_shared->alive = false;
}

void BubbleWindowTracker::poll() {
    NORVALE_ASSERT_ON(m_queue);
    {
        std::lock_guard lock(m_shared->mutex);
        if (!m_shared->alive) return;
    }
    const std::optional<WindowState> state = m_reader(m_windowID);
    // A missing window leaves m_lastYielded alone, so one that vanishes and returns unchanged
    // causes no new delivery.
    if (!state || state == m_lastYielded) return;
    m_lastYielded = state;
    std::lock_guard lock(m_shared->mutex);
    m_shared->newest = state;
    // If three changes arrive before the GUI thread gets to run, it makes one call, with the
    // third.
    if (m_shared->deliveryPending) return;   // that delivery takes the newest
    m_shared->deliveryPending = true;
    std::weak_ptr<Shared> weak = m_shared;
    platform::postToMainThread([weak] {
        auto shared = weak.lock();
        if (!shared) return;
        std::optional<WindowState> newest;
        {
            std::lock_guard lock(shared->mutex);
            // Cleared under the same lock that takes `newest`, so a state stored afterwards posts
            // its own delivery and is not lost.
            shared->deliveryPending = false;
            if (!shared->alive) return;
            newest = std::exchange(shared->newest, std::nullopt);
        }
        // Called without the lock because onState may destroy the tracker, whose destructor takes
        // this mutex; the local `shared` keeps the block alive meanwhile.
        if (newest) shared->onState(*newest);
    });
}

std::optional<BubbleWindowTracker::WindowState> BubbleWindowTracker::windowState(const platform::ShareableWindow& window,
                                                                                 const platform::X11RootSpace& space) {
    // Written as a negated comparison so that a NaN size is refused too.
    if (!(window.frame.width() > 0) || !(window.frame.height() > 0)) return std::nullopt;
    return WindowState{space.toModel(window.frame), window.isOnScreen};
}

BubbleWindowTracker::Reader BubbleWindowTracker::x11Reader() {
    // Held by shared pointer: copies of the returned reader use this one object, which lives as
    // long as the last copy.
    auto content = std::make_shared<platform::X11ShareableContent>();
    return [content](uint32_t windowID) -> std::optional<WindowState> {
        const std::optional<platform::ShareableWindow> window = content->window(windowID);
        if (!window) return std::nullopt;
        return windowState(*window, content->displayLayout().rootSpace);
    };
}

}  // namespace norvale
