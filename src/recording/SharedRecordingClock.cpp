/*
 * Puts a lock around a single optional clock, so that pausing, resuming and reading work from any
 * queue; callers get copies and never a reference into the guarded state.
 */
#include "recording/SharedRecordingClock.h"

namespace norvale {

SharedRecordingClock::SharedRecordingClock(TimeSource now) : m_now(std::move(now)) {}

SharedRecordingClock::SharedRecordingClock(const platform::Clock& clock)
    : m_now([&clock] { return platform::MediaTime::fromNanoseconds(clock.nowNs()); }) {}

void SharedRecordingClock::start(platform::MediaTime anchor) {
    std::lock_guard lock(m_mutex);
    if (!m_clock) m_clock.emplace(anchor);
}

std::optional<RecordingClock> SharedRecordingClock::pause() {
    std::lock_guard lock(m_mutex);
    // The time is read under the lock, so racing pauses and resumes reach the clock in the order
    // of their times.
    if (!m_clock || !m_clock->beginPause(m_now())) return std::nullopt;
    return m_clock;
}

std::optional<RecordingClock> SharedRecordingClock::resume() {
    std::lock_guard lock(m_mutex);
    if (!m_clock || !m_clock->endPause(m_now())) return std::nullopt;
    return m_clock;
}

std::optional<RecordingClock> SharedRecordingClock::current() const {
    std::lock_guard lock(m_mutex);
    return m_clock;
}

}  // namespace norvale
