/*
 * Folds the monotonic clock's seconds and nanoseconds into one count, behind a single shared clock
 * object.
 */
#include "platform/core/HostClock.h"

#include <ctime>

namespace norvale::platform {

int64_t hostTimeNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

SystemClock& SystemClock::shared() {
    static SystemClock clock;
    return clock;
}

}  // namespace norvale::platform
