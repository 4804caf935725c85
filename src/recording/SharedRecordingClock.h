#pragma once
// The one recording clock of a take, shared by the session, its lanes and its loggers across
// queues. Its lock is always the innermost: nothing else is called while it is held apart from
// the time source, and readers map times on the copy that `current()` returns.

#include "platform/core/HostClock.h"
#include "recording/RecordingClock.h"

#include <functional>
#include <mutex>
#include <optional>

namespace norvale {

class SharedRecordingClock final {
public:
    using TimeSource = std::function<platform::MediaTime()>;

    explicit SharedRecordingClock(TimeSource now);
    // Reads `clock` as host time in nanoseconds. Not owned; outlives this.
    explicit SharedRecordingClock(const platform::Clock& clock);
    SharedRecordingClock(const SharedRecordingClock&) = delete;
    SharedRecordingClock& operator=(const SharedRecordingClock&) = delete;

    // The first anchor wins; later starts change nothing.
    void start(platform::MediaTime anchor);
    // Begin or end a pause now; the updated clock, or nothing when there is no clock yet or the
    // clock refused.
    std::optional<RecordingClock> pause();
    std::optional<RecordingClock> resume();
    std::optional<RecordingClock> current() const;

    platform::MediaTime now() const { return m_now(); }

private:
    const TimeSource m_now;
    mutable std::mutex m_mutex;
    std::optional<RecordingClock> m_clock;   // guarded by m_mutex
};

}  // namespace norvale
