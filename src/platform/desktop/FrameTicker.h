#pragma once
// A source of frame callbacks, one per display refresh, for animations and live views that
// redraw in step with the screen. Each user owns its own ticker and starts it only while it
// animates. The real ticker (`QtFrameTicker`) runs on the GUI thread; tests drive a fake and
// call its `tick` with the times they want.

#include <cstdint>
#include <functional>

namespace norvale::platform {

// The times of one frame, in nanoseconds of a monotonic clock. `timestampNs` is when the
// callback was due; `targetTimestampNs` is when the frame being prepared will be on screen
// (one refresh later). Only differences between stamps mean anything.
struct FrameTime {
    int64_t timestampNs = 0;
    int64_t targetTimestampNs = 0;
    friend bool operator==(const FrameTime&, const FrameTime&) = default;
};

class FrameTicker {
public:
    using Callback = std::function<void(const FrameTime&)>;
    virtual ~FrameTicker() = default;

    // Calls `onFrame` once per refresh from the next refresh on, until stop(). Starting a
    // running ticker replaces its callback. The callback may call stop() or start().
    virtual void start(Callback onFrame) = 0;
    // Stops the callbacks; harmless when stopped.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

}  // namespace norvale::platform
