#pragma once
// Follows one X11 window for the camera bubble: polls its frame and on-screen state every
// 0.1 s on a queue of its own and hands each change to the GUI thread. Only the newest state
// waits for delivery, so a busy GUI thread never sees a backlog. A window that is gone or has no
// size yields nothing, and the last state stands. Made and destroyed on the GUI thread.

#include "platform/core/Geometry.h"
#include "platform/core/SerialQueue.h"
#include "platform/x11/ShareableContent.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace norvale {

class BubbleWindowTracker {
public:
    static constexpr int64_t kPollIntervalNs = 100'000'000;

    struct WindowState {
        platform::Rect frame;   // screen coordinates, y up
        bool isOnScreen = false;
        friend bool operator==(const WindowState&, const WindowState&) = default;
    };
    // Reads a window now; runs on the tracker's queue.
    using Reader = std::function<std::optional<WindowState>(uint32_t windowID)>;

    // Starts polling at once; the first state is delivered whatever it is, later ones only when
    // they differ from the last delivered. `onState` runs on the GUI thread while this lives.
    BubbleWindowTracker(uint32_t windowID, Reader reader, std::function<void(const WindowState&)> onState);
    ~BubbleWindowTracker();
    BubbleWindowTracker(const BubbleWindowTracker&) = delete;
    BubbleWindowTracker& operator=(const BubbleWindowTracker&) = delete;

    // Reads windows from the X server of $DISPLAY as the capture catalogue reads them.
    static Reader x11Reader();
    // A window's state in screen coordinates; none when it has no width or height.
    static std::optional<WindowState> windowState(const platform::ShareableWindow& window,
                                                  const platform::X11RootSpace& space);

private:
    struct Shared;
    void poll();

    const uint32_t m_windowID;
    const Reader m_reader;
    const std::shared_ptr<Shared> m_shared;
    std::optional<WindowState> m_lastYielded;   // on the queue only
    platform::TimerHandle m_timer;
    platform::SerialQueue m_queue;              // last: stops before the fields it uses go
};

}  // namespace norvale
