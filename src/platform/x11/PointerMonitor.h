#pragma once
// Where the pointer is and how long ago it last moved, on X11. The X server keeps no
// "last moved" time, so the monitor samples the pointer on its own queue a few times a second
// and remembers when the position last changed. Any thread.

#include "platform/core/Geometry.h"

#include <memory>
#include <optional>

namespace norvale::platform {

class PointerMonitor {
public:
    static constexpr int64_t kSampleIntervalNs = 250'000'000;

    // Null when no X server answers.
    static std::unique_ptr<PointerMonitor> open();
    ~PointerMonitor();
    PointerMonitor(const PointerMonitor&) = delete;
    PointerMonitor& operator=(const PointerMonitor&) = delete;

    // Global display coordinates: origin at the top-left corner of the primary monitor, y down.
    std::optional<Point> location() const;
    // Seconds since the sampled position last changed (since the monitor opened, at most).
    double secondsSinceMoved() const;
    // The primary monitor's height in points.
    double mainDisplayHeight() const;

    struct Private;

private:
    explicit PointerMonitor(std::shared_ptr<Private> d);
    const std::shared_ptr<Private> d;
};

}  // namespace norvale::platform
