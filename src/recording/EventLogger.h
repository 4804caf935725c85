#pragma once
// A timed event log of a take ("spaces.jsonl", "noise.jsonl"): turns value changes into records
// stamped with their recording time and queues them on the file's JSONLWriter. All state is
// behind one mutex; inside it only the shared clock's lock is taken, to copy the clock.
// Called from the GUI thread (start, resume, stop) and from capture or processing queues.

#include "platform/core/AtomicFile.h"
#include "platform/core/Expected.h"
#include "recording/AnchoredEventLog.h"
#include "recording/JSONLWriter.h"
#include "recording/SharedRecordingClock.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

namespace norvale {

// `Event` has `platform::Json toJson() const`.
template <class Value, class Event>
class EventLogger final {
public:
    using MakeEvent = std::function<Event(const Value&, double)>;

    // `clock` is not owned; the session's clock outlives its loggers.
    EventLogger(std::filesystem::path url, SharedRecordingClock& clock, MakeEvent makeEvent)
        : m_url(std::move(url)), m_clock(clock), m_makeEvent(std::move(makeEvent)) {}
    EventLogger(const EventLogger&) = delete;
    EventLogger& operator=(const EventLogger&) = delete;

    const std::filesystem::path& url() const { return m_url; }

    platform::Expected<void, platform::FileError> open() {
        auto writer = JSONLWriter::open(m_url);
        if (!writer) return platform::unexpected(writer.error());
        std::lock_guard lock(m_mutex);
        m_writer = std::move(writer).value();
        return {};
    }

    // The value reported before the start, if any, becomes the first record, at 0 s.
    void start(platform::MediaTime anchor) {
        std::lock_guard lock(m_mutex);
        if (m_log.anchor) return;
        m_log.anchor = anchor;
        if (!m_log.pending) return;
        const Value value = std::move(*m_log.pending);
        m_log.pending.reset();
        if (m_writer) m_writer->append(m_makeEvent(value, 0).toJson());
    }

    void log(const Value& value, platform::MediaTime hostTime) {
        std::lock_guard lock(m_mutex);
        const std::optional<RecordingClock> clock = m_clock.current();
        flushLocked(clock);
        const auto write = m_log.record(value, hostTime, clock);
        if (write && m_writer) m_writer->append(m_makeEvent(write->first, write->second).toJson());
    }

    // Writes the changes held for pauses that have ended, in pause order. The session calls it
    // after every resume with a snapshot of the clock.
    void flushHeldChanges(const std::optional<RecordingClock>& clock) {
        std::lock_guard lock(m_mutex);
        flushLocked(clock);
    }

    // The session closes the writer on its queue; later changes write nothing.
    std::shared_ptr<JSONLWriter> takeWriter() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_writer, nullptr);
    }

private:
    void flushLocked(const std::optional<RecordingClock>& clock) {
        if (!clock || !m_log.anchor) return;
        while (auto released = m_log.paused.nextReleasedChange(clock->anchor, clock->pauses)) {
            if (m_writer) {
                m_writer->append(m_makeEvent(released->second, PausedChanges<Value>::clampedSeconds(released->first)).toJson());
            }
        }
    }

    const std::filesystem::path m_url;
    SharedRecordingClock& m_clock;   // not owned; outlives this
    const MakeEvent m_makeEvent;
    std::mutex m_mutex;
    AnchoredEventLog<Value> m_log;          // guarded by m_mutex
    std::shared_ptr<JSONLWriter> m_writer;  // guarded by m_mutex
};

}  // namespace norvale
