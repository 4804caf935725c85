#pragma once
// Writes "audio.mov" of a take: the processed microphone, the raw microphone (a track that is
// not enabled) and the system audio, each when recorded, on one recording timeline. Bridges
// holes with silence, bounds what waits for the writer (the oldest waiting samples become
// silence of the same length), records microphone and system-audio gaps, and waits at the stop
// for the microphone to reach the stop time. Nothing before the anchor is written: a buffer that
// straddles it is cut there. A system audio that lags the picture is silence up to a little
// behind it while its source is quiet, and only far behind it while its source plays (its sound
// is on its way); sound that still comes after its stretch was filled is recorded as a
// system-audio gap. Lives on the audio capture queue with its writer.

#include "platform/media/SampleBuffer.h"
#include "platform/core/SerialQueue.h"
#include "recording/AudioTimeline.h"
#include "recording/GapDetector.h"
#include "recording/SampleGate.h"
#include "recording/SharedRecordingClock.h"
#include "recording/TrackWriter.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvale {

class AudioLane {
public:
    enum class Source { processedMicrophone, rawMicrophone, systemAudio };

    struct Summary {
        std::vector<SessionManifest::Gap> gaps;   // microphone gaps, then system-audio gaps
        std::map<std::string, int64_t> dropped;   // track name → count, every track
        bool failed = false;
        friend bool operator==(const Summary&, const Summary&) = default;
    };
    using FailureHandler = std::function<void(const QString& stream)>;

    // Real samples that may wait for the writer per track: 3 s at 48 kHz.
    static constexpr int64_t kMaxPendingFrames = 144'000;

    AudioLane(std::string path, platform::SerialQueue& queue, SharedRecordingClock& clock, bool recordsMicrophone,
              bool recordsSystemAudio);
    AudioLane(const AudioLane&) = delete;
    AudioLane& operator=(const AudioLane&) = delete;

    static QString trackName(Source source);
    const std::vector<Source>& sources() const { return m_sources; }

    // From any thread: creates the writer on the queue, then calls `done` there.
    void open(FailureHandler onFailure, std::function<void(platform::Expected<void, RecordingError>)> done);
    void start(platform::MediaTime anchor);
    void append(const platform::SampleBuffer& buffer, Source source);
    void noteSystemAudioInterruption(platform::MediaTime hostTime, const std::string& reason);
    void endSystemAudioInterruption(platform::MediaTime hostTime);
    // The system audio alone stopped at a host time (its sound server went away) while the
    // picture goes on: a "system audio interrupted" gap that only the next system-audio buffer
    // ends, not a screen frame.
    void noteSystemAudioLoss(platform::MediaTime hostTime);
    // The picture reached a host time: a system audio that lags it by more than a little (its
    // source delivers nothing, or is slow to start) is silence up to there, or, while its
    // source plays, one that lags it by more than that source may be held up.
    void notePictureTime(platform::MediaTime hostTime);
    // Whether the system audio's source plays: its sound is on its way even while none comes.
    void noteSystemAudioPlaying(bool playing);
    // From any thread: `done` runs once on the queue, when the microphone tracks reached
    // `stopTime` (recording time) or after `timeoutSeconds`.
    void waitForMicrophone(platform::MediaTime stopTime, double timeoutSeconds, std::function<void()> done);
    // From any thread: writes the rest, ends the file at `stopTime`; `done` runs on the queue.
    void finish(platform::MediaTime stopTime, std::function<void(Summary)> done);
    void cancel();

    // On the queue, for the session's and the tests' checks.
    bool hasFailed() const { return m_hasFailed; }
    int64_t pendingFrames(int track) const { return m_pendingFrames.at(static_cast<size_t>(track)); }

private:
    struct Pending {
        bool isSilence = false;
        platform::SampleBuffer buffer;            // samples only
        int64_t frames = 0;
        platform::MediaTime start;                // silence only
        platform::AudioFormat format;             // silence only
    };

    int indexOf(Source source) const;
    std::optional<platform::MediaTime> anchor() const { return m_gates.empty() ? std::nullopt : m_gates[0].anchor; }
    double secondsSinceAnchor(platform::MediaTime t) const;
    void place(const platform::SampleBuffer& buffer, int track);
    void enqueue(int track, Pending item);
    void writeTrack(int track);
    void failWriting(platform::MediaTime bufferStart);
    void failTrack(int track, platform::MediaTime bufferStart);
    std::optional<platform::SampleBuffer> nextBuffer(int track);
    bool microphoneReached(platform::MediaTime stopTime) const;
    void resumeWaiterIfReached();
    // Silence on the system-audio track from where it ends up to `until` (recording time).
    void fillQuietSystemAudio(platform::MediaTime until);
    // The part of a system-audio buffer from `s` that lands on silence the lane put in for it,
    // when it holds sound, becomes a gap. `expected` is where the track ended before it.
    void noteLostSystemAudio(const platform::SampleBuffer& buffer, platform::MediaTime s, platform::MediaTime e,
                             std::optional<platform::MediaTime> expected);

    const std::string m_path;
    platform::SerialQueue& m_queue;   // not owned; outlives the lane
    SharedRecordingClock& m_clock;    // not owned; outlives the lane
    std::vector<Source> m_sources;
    std::shared_ptr<TrackWriter> m_writer;
    std::vector<SampleGate<platform::SampleBuffer>> m_gates;
    std::vector<AudioTimeline> m_timelines;
    std::vector<std::deque<Pending>> m_pending;
    std::vector<int64_t> m_pendingFrames;
    std::vector<std::optional<platform::MediaTime>> m_ends;
    GapDetector m_microphoneGaps = GapDetector::microphone();
    GapDetector m_systemAudioGaps = GapDetector::systemAudio();
    bool m_systemAudioLost = false;   // the open system-audio interruption waits for system audio
    bool m_systemAudioPlaying = false;
    // Where the silence put in for a system audio that had not come begins, since its last sound.
    std::optional<platform::MediaTime> m_systemAudioFilledFrom;
    struct Waiter {
        platform::MediaTime stopTime;
        std::function<void()> done;
        uint64_t id = 0;
        // Its time limit, on the queue; cancelled once the waiter is answered, since the lane
        // may be gone by the time it would fire.
        platform::TimerHandle timeout;
    };
    std::optional<Waiter> m_drainWaiter;
    uint64_t m_nextWaiterId = 0;
    FailureHandler m_onFailure;
    bool m_hasFailed = false;           // the file failed: no track is written any more
    std::vector<bool> m_failedTracks;   // a track's encoder failed: the other tracks go on
};

}  // namespace norvale
