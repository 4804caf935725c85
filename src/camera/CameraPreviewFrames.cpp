/*
 * Passes camera pictures from the threads that offer them to one observer on the GUI thread. Both
 * sides share a State block: offer stores a picture there and posts at most one delivery at a
 * time, which takes whatever is newest when it runs. The posted task holds State weakly, so it may
 * outlive the owner.
 */
#include "camera/CameraPreviewFrames.h"

#include "platform/camera/CameraFrameDecoder.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/core/SerialQueue.h"

namespace norvale {

struct CameraPreviewFrames::State {
    std::mutex mutex;
    Observer observer;                 // GUI thread only
    bool hasObserver = false;          // guarded by mutex
    platform::PixelBuffer newest;      // guarded by mutex
    bool deliveryPending = false;      // guarded by mutex
    platform::PixelBuffer lastShown;   // GUI thread only
};

CameraPreviewFrames::CameraPreviewFrames() : m_state(std::make_shared<State>()) {}

CameraPreviewFrames::~CameraPreviewFrames() {
    std::lock_guard lock(m_state->mutex);
    m_state->hasObserver = false;
    m_state->newest = {};
}

void CameraPreviewFrames::setObserver(Observer observer) {
    NORVALE_ASSERT_MAIN_THREAD();
    std::lock_guard lock(m_state->mutex);
    m_state->hasObserver = observer != nullptr;
    m_state->observer = std::move(observer);
    if (!m_state->hasObserver) m_state->newest = {};
}

void CameraPreviewFrames::offer(const platform::PixelBuffer& picture) {
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->hasObserver) return;
    }
    // Mirrored outside the lock, so the copy does not hold up the GUI thread.
    platform::PixelBuffer shown = m_mirrored.load() ? platform::mirroredCopy(picture) : picture;
    std::lock_guard lock(m_state->mutex);
    // If A, B and C arrive before the GUI thread runs, only C is shown.
    m_state->newest = std::move(shown);
    if (m_state->deliveryPending) return;   // the pending delivery takes the newest picture
    m_state->deliveryPending = true;
    std::weak_ptr<State> weak = m_state;
    platform::postToMainThread([weak] {
        auto state = weak.lock();
        if (!state) return;
        platform::PixelBuffer picture;
        Observer observer;
        {
            std::lock_guard lock(state->mutex);
            state->deliveryPending = false;
            picture = std::exchange(state->newest, {});
            // The picture is null when the observer was cleared and set again while this delivery
            // waited.
            if (!state->hasObserver || picture.isNull()) return;
            observer = state->observer;
        }
        state->lastShown = picture;
        // Called without the lock, so the observer may itself call setObserver.
        observer(picture);
    });
}

platform::PixelBuffer CameraPreviewFrames::lastShown() const {
    NORVALE_ASSERT_MAIN_THREAD();
    return m_state->lastShown;
}

}  // namespace norvale
