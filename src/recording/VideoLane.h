#pragma once
// Writes one video movie of a take ("screen.mov" or "camera.mov"): decides which frames belong
// to the take, stamps them on the pause-free recording timeline, keeps the picture current
// across pauses and at the stop, and records the stream's gaps. Lives on its capture queue,
// shared with its TrackWriter; takes no lock but the shared clock's.

#include "platform/media/SampleBuffer.h"
#include "platform/core/SerialQueue.h"
#include "recording/GapDetector.h"
#include "recording/SampleGate.h"
#include "recording/SharedRecordingClock.h"
#include "recording/TrackWriter.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace norvale {

class VideoLane {
public:
    struct Summary {
        std::vector<SessionManifest::Gap> gaps;
        int64_t dropped = 0;
        bool failed = false;
        int64_t framesWritten = 0;
        friend bool operator==(const Summary&, const Summary&) = default;
    };
    using FailureHandler = std::function<void(const QString& stream)>;

    // The lane of "screen.mov": holds the latest frame before the start, repeats the last frame
    // at the stop, writes the latest frame of a pause where the pause was cut.
    static std::unique_ptr<VideoLane> screen(std::string path, platform::SerialQueue& queue, SharedRecordingClock& clock);
    // The lane of "camera.mov": repeats its last frame only when it came within a second of the stop.
    static std::unique_ptr<VideoLane> camera(std::string path, platform::SerialQueue& queue, SharedRecordingClock& clock);

    VideoLane(QString stream, std::string path, platform::SerialQueue& queue, SharedRecordingClock& clock,
              bool writesLatestFrameAtResume, SampleGate<platform::SampleBuffer> gate, GapDetector gaps);
    VideoLane(const VideoLane&) = delete;
    VideoLane& operator=(const VideoLane&) = delete;

    // Each side of an output picture: rounded, then down to even, at least 2.
    static int outputDimension(double side);

    // From any thread: creates the writer on the queue, then calls `done` there.
    void open(platform::VideoOutputSettings settings, FailureHandler onFailure,
              std::function<void(platform::Expected<void, RecordingError>)> done);
    void start(platform::MediaTime anchor);
    // From any thread: `ready` runs on the queue once the lane holds a frame for the start (or
    // has started); at once when it already does. A later call replaces an earlier one.
    void whenFrameHeld(std::function<void()> ready);
    // True when this frame ended an interruption of the stream.
    bool append(const platform::SampleBuffer& frame);
    void resume();
    void beginInterruption(std::optional<platform::MediaTime> hostTime, const std::string& reason);
    void stop(platform::MediaTime stopTime);
    // From any thread: finishes the file at `stopTime` (recording time); `done` runs on the queue.
    void finish(platform::MediaTime stopTime, std::function<void(Summary)> done);
    void cancel();

    const QString& stream() const { return m_stream; }
    platform::SerialQueue& queue() const { return m_queue; }
    // On the queue.
    std::optional<platform::MediaTime> lastFrameTime() const { return m_lastFrameTime; }
    int64_t framesWritten() const { return m_framesWritten; }
    bool hasFailed() const { return m_hasFailed; }

private:
    RecordingClock clockSnapshot() const;
    double secondsSinceAnchor(platform::MediaTime t) const;
    void writeHeldFrames(const RecordingClock& clock, platform::MediaTime upTo, bool all);
    void write(const platform::SampleBuffer& frame, platform::MediaTime t);
    void writeAtAnchor(const platform::SampleBuffer& frame, platform::MediaTime anchor);

    const QString m_stream;
    const std::string m_path;
    platform::SerialQueue& m_queue;   // not owned; outlives the lane
    SharedRecordingClock& m_clock;    // not owned; outlives the lane
    const bool m_writesLatestFrameAtResume;
    std::shared_ptr<TrackWriter> m_writer;
    SampleGate<platform::SampleBuffer> m_gate;
    GapDetector m_gaps;
    FailureHandler m_onFailure;
    bool m_hasFailed = false;
    int64_t m_framesWritten = 0;
    std::optional<platform::SampleBuffer> m_finalFrame;
    std::optional<std::pair<platform::SampleBuffer, int>> m_pausedFrame;
    int m_resumesWritten = 0;
    std::optional<platform::MediaTime> m_lastFrameTime;
    std::function<void()> m_onFrameHeld;
};

}  // namespace norvale
