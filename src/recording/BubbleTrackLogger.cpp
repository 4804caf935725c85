/*
 * Passes bubble changes through a recorder that decides what is due, and appends the results as
 * JSON lines under one mutex. Until start() sets the anchor, changes only reshape the style that
 * start() writes and returns. Without a writer, before open() succeeds or after takeWriter() hands
 * it over, records are dropped without an error.
 */
#include "recording/BubbleTrackLogger.h"

namespace norvale {

BubbleTrackLogger::BubbleTrackLogger(std::filesystem::path url, const BubbleStyle& style, SharedRecordingClock& clock)
    : m_url(std::move(url)), m_clock(clock) {
    m_recorder.style = style;
}

platform::Expected<void, platform::FileError> BubbleTrackLogger::open() {
    auto writer = JSONLWriter::open(m_url);
    if (!writer) return platform::unexpected(writer.error());
    std::lock_guard lock(m_mutex);
    m_writer = std::move(writer).value();
    return {};
}

BubbleStyle BubbleTrackLogger::start(platform::MediaTime anchor) {
    std::lock_guard lock(m_mutex);
    if (!m_recorder.anchor) {
        m_recorder.anchor = anchor;
        if (m_writer) m_writer->append(BubbleTrackRecord::style(m_recorder.style).toJson());
    }
    return m_recorder.style;
}

void BubbleTrackLogger::record(const BubbleSnapshot& snapshot, platform::MediaTime hostTime) {
    std::lock_guard lock(m_mutex);
    const std::optional<RecordingClock> clock = m_clock.current();
    // Held changes are stamped where their pause ended, before this new change, so they go out
    // first to keep the keyframes in time order.
    flushLocked(clock);
    const auto record = m_recorder.record(snapshot, hostTime, clock);
    if (record && m_writer) m_writer->append(record->toJson());
}

void BubbleTrackLogger::flushHeldChanges(const std::optional<RecordingClock>& clock) {
    std::lock_guard lock(m_mutex);
    flushLocked(clock);
}

// Expects m_mutex to be held: record() calls this under its own lock, and one thread cannot lock a
// std::mutex twice.
void BubbleTrackLogger::flushLocked(const std::optional<RecordingClock>& clock) {
    if (!clock || !m_recorder.anchor) return;
    while (auto released = m_recorder.paused.nextReleasedChange(clock->anchor, clock->pauses)) {
        if (m_writer) {
            const double t = PausedChanges<BubbleSnapshot>::clampedSeconds(released->first);
            m_writer->append(BubbleTrackRecorder::keyframe(released->second, t).toJson());
        }
    }
}

std::shared_ptr<JSONLWriter> BubbleTrackLogger::takeWriter() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_writer, nullptr);
}

}  // namespace norvale
