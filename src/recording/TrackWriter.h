#pragma once
// The owner of one movie file of a take: one asset writer with one input per track. Lives on
// its lane's serial queue; every operation but finish() must be called there. Counts the
// samples each track was too busy to take, gives every track a bounded chance to take its last
// samples, ends the file at the stop time, and turns every failure into couldNotCreateFile.

#include "platform/media/AssetWriter.h"
#include "platform/core/Expected.h"
#include "platform/core/SerialQueue.h"
#include "recording/RecordingError.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace norvale {

class TrackWriter : public std::enable_shared_from_this<TrackWriter> {
public:
    struct Track {
        QString name;   // "screen", "camera", "microphone", "microphoneRaw", "systemAudio"
        platform::MediaType mediaType = platform::MediaType::video;
        platform::OutputSettings outputSettings;
        bool isEnabled = true;
        friend bool operator==(const Track&, const Track&) = default;
    };
    enum class AppendResult { written, notWritten, failed };
    // The next buffer still to be written for a track, or none when it has no more.
    using Remaining = std::function<std::optional<platform::SampleBuffer>(int track)>;
    using Completion = std::function<void(platform::Expected<void, RecordingError>)>;

    // Builds the writer and its inputs and starts writing. On `queue`.
    static platform::Expected<std::shared_ptr<TrackWriter>, RecordingError> create(
        const std::string& path, std::vector<Track> tracks, platform::SerialQueue& queue);
    ~TrackWriter();
    TrackWriter(const TrackWriter&) = delete;
    TrackWriter& operator=(const TrackWriter&) = delete;

    void startSession(platform::MediaTime sourceTime);
    bool isReady(int track) const;
    AppendResult append(const platform::SampleBuffer& sample, int track);
    void noteDrop(int track);
    // From any thread: writes what `remaining` yields (for at most the flush time limit), ends
    // the file at `stopTime` and calls `completion` once, on the queue.
    void finish(platform::MediaTime stopTime, Remaining remaining, Completion completion);
    void cancel();

    // Whether the file failed (a write was refused); on the queue.
    bool hasWriterFailed() const;
    // Whether one track's encoder failed while the file goes on with the others: the file keeps
    // that track up to its failure. On the queue.
    bool hasTrackFailed(int track) const;
    const std::vector<int64_t>& droppedCounts() const { return m_droppedCounts; }
    const std::vector<Track>& tracks() const { return m_tracks; }
    const QString& fileName() const { return m_fileName; }
    platform::SerialQueue& queue() const { return m_queue; }

    static constexpr int64_t kFlushTimeLimitNs = 1'000'000'000;

private:
    TrackWriter(const std::string& path, std::vector<Track> tracks, platform::SerialQueue& queue);
    bool isWriting() const;
    QString writerErrorText() const;
    void reportFailure();
    void reportTrackFailure(int track);
    void flushTrack(int track);
    void completeFlush();
    void endAndFinish(platform::MediaTime stopTime, Completion completion);

    const std::string m_path;
    const QString m_fileName;
    platform::SerialQueue& m_queue;   // not owned; the lane's queue outlives the writer
    const std::vector<Track> m_tracks;
    std::vector<int64_t> m_droppedCounts;
    std::unique_ptr<platform::AssetWriter> m_writer;
    std::vector<std::shared_ptr<platform::AssetWriterInput>> m_inputs;
    bool m_isInSession = false;
    bool m_hasEndedSession = false;
    bool m_isFinishing = false;
    std::set<int> m_flushingTracks;
    std::function<void()> m_flushCompletion;
    Remaining m_remaining;
};

}  // namespace norvale
