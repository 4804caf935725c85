#pragma once
// The bubble track that the compositor reads for every frame and the editor replaces when the
// bubble's edits change, so a change shows without rebuilding the composition. Readers copy the
// whole track under the lock and work on the copy; writers replace the whole track. Any thread.

#include "session/BubbleTrack.h"

#include <mutex>

namespace norvale {

class BubbleTrackSource {
public:
    explicit BubbleTrackSource(BubbleTrack track = {}) : m_current(std::move(track)) {}
    BubbleTrackSource(const BubbleTrackSource&) = delete;
    BubbleTrackSource& operator=(const BubbleTrackSource&) = delete;

    BubbleTrack current() const {
        std::lock_guard lock(m_mutex);
        return m_current;
    }
    void setCurrent(BubbleTrack track) {
        std::lock_guard lock(m_mutex);
        m_current = std::move(track);
    }

private:
    mutable std::mutex m_mutex;
    BubbleTrack m_current;   // guarded by m_mutex
};

}  // namespace norvale
