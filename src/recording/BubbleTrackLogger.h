#pragma once
// Writes "bubble.jsonl" during a take: the style as the take starts, then one keyframe per
// change of the live bubble, stamped with its recording time; a change made while paused is
// written, as the latest of its pause, where the take resumed. Called from the GUI thread;
// the mutex guards the recorder and the writer, and inside it only the clock's lock is taken.

#include "platform/core/AtomicFile.h"
#include "platform/core/Expected.h"
#include "recording/BubbleTrackRecorder.h"
#include "recording/JSONLWriter.h"
#include "recording/SharedRecordingClock.h"

#include <filesystem>
#include <memory>
#include <mutex>

namespace norvale {

class BubbleTrackLogger final {
public:
    // `clock` is not owned; the session's clock outlives its loggers.
    BubbleTrackLogger(std::filesystem::path url, const BubbleStyle& style, SharedRecordingClock& clock);
    BubbleTrackLogger(const BubbleTrackLogger&) = delete;
    BubbleTrackLogger& operator=(const BubbleTrackLogger&) = delete;

    const std::filesystem::path& url() const { return m_url; }

    platform::Expected<void, platform::FileError> open();
    // Writes the style line once; returns the style the take started with.
    BubbleStyle start(platform::MediaTime anchor);
    void record(const BubbleSnapshot& snapshot, platform::MediaTime hostTime);
    // Writes the changes held for pauses that have ended; the session calls it after a resume.
    void flushHeldChanges(const std::optional<RecordingClock>& clock);
    std::shared_ptr<JSONLWriter> takeWriter();

private:
    void flushLocked(const std::optional<RecordingClock>& clock);

    const std::filesystem::path m_url;
    SharedRecordingClock& m_clock;   // not owned; outlives this
    std::mutex m_mutex;
    BubbleTrackRecorder m_recorder;         // guarded by m_mutex
    std::shared_ptr<JSONLWriter> m_writer;  // guarded by m_mutex
};

}  // namespace norvale
