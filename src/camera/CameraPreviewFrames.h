#pragma once
// Hands the newest camera picture to an on-screen preview on the GUI thread; older pictures that
// were not shown yet are dropped. Mirroring flips only what the preview shows, never what a take
// records. Pictures come from any thread.

#include "platform/media/PixelBuffer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace norvale {

class CameraPreviewFrames {
public:
    using Observer = std::function<void(const platform::PixelBuffer&)>;

    CameraPreviewFrames();
    ~CameraPreviewFrames();
    CameraPreviewFrames(const CameraPreviewFrames&) = delete;
    CameraPreviewFrames& operator=(const CameraPreviewFrames&) = delete;

    // GUI thread. Null stops the previews; a picture already on its way is then not shown.
    void setObserver(Observer observer);
    void setMirrored(bool mirrored) { m_mirrored.store(mirrored); }
    bool isMirrored() const { return m_mirrored.load(); }
    // Any thread. Does nothing without an observer.
    void offer(const platform::PixelBuffer& picture);
    // GUI thread: the last picture shown, or null.
    platform::PixelBuffer lastShown() const;

private:
    struct State;
    const std::shared_ptr<State> m_state;
    std::atomic<bool> m_mirrored{true};
};

}  // namespace norvale
