#pragma once
// What the take coordinator asks of the countdown shown before a take. The countdown's
// controller is the one implementation; tests put a fake in its place. GUI thread only.

#include "platform/core/Geometry.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>

namespace norvale {

class CountdownPresenting {
public:
    virtual ~CountdownPresenting() = default;
    // Called with the whole seconds remaining on every tick.
    std::function<void(int64_t remaining)> onTick;
    // Ends any previous run; true at once for fewer than one second. Otherwise counts down over
    // `rect`, ticking once a second: true when it ran out, false when it was cancelled.
    virtual QCoro::Task<bool> run(int64_t seconds, platform::Rect rect) = 0;
    // Ends a running countdown; its run answers false.
    virtual void cancel() = 0;
};

}  // namespace norvale
