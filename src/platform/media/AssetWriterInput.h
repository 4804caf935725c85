#pragma once
// One track of a movie being written: takes sample buffers, encodes them with the track's
// output settings on its own encoder thread and hands the packets to the movie. Its queue is
// bounded: while it is full the input is not ready, so a caller that must not wait gives the
// sample up and counts it. Made by the caller, then added to one AssetWriter.

#include "platform/media/OutputSettings.h"
#include "platform/media/SampleBuffer.h"

#include "platform/core/Expected.h"
#include "platform/media/MediaError.h"

#include <functional>
#include <memory>
#include <optional>

namespace norvale::platform {

class MovieMuxer;
class SerialQueue;
struct WriterState;

class AssetWriterInput {
public:
    AssetWriterInput(MediaType mediaType, OutputSettings settings);
    ~AssetWriterInput();
    AssetWriterInput(const AssetWriterInput&) = delete;
    AssetWriterInput& operator=(const AssetWriterInput&) = delete;

    MediaType mediaType() const;
    const OutputSettings& outputSettings() const;

    // A live video input encodes a picture appended again (the pixel buffer of the sample
    // before) only where the movie's fragments need it: just before the end of the fragment
    // being filled, and after it until that fragment is written, and where a key frame is due.
    // Elsewhere the picture before lasts until the next one. When a live input's source gives
    // nothing for a while (a pause), what it took goes to the file without waiting for more.
    void setExpectsMediaDataInRealTime(bool realTime);
    bool expectsMediaDataInRealTime() const;
    // Frames from one key frame to the next for `video`: its largest interval, and for a live
    // take at most kRealTimeKeyFrameIntervalSeconds, so that an exact seek in the editor decodes
    // few pictures to reach its frame. Pictures are counted only as they are encoded, so key
    // frames are also kept within the largest interval in time: a picture is made one when the
    // interval would pass before the next, and a picture lasting longer is encoded again as one.
    static constexpr double kRealTimeKeyFrameIntervalSeconds = 0.5;
    static int keyFrameInterval(const VideoOutputSettings& video, bool realTime);
    // Whether the track is marked enabled in the movie. Before the input is added.
    void setMarkedEnabled(bool enabled);
    bool isMarkedEnabled() const;
    // Samples the queue holds before the input stops being ready. Before writing starts.
    void setQueueCapacity(int samples);
    // The capacity inputs made from now on start with; 0 gives each media type its own. Tests
    // that feed a take faster than real time raise it, so that no sample is refused only
    // because the machine encodes slower than the test delivers.
    static void setDefaultQueueCapacityForTesting(int samples);
    // Audio that starts within this of where the track ends is written right after it; further
    // off, silence fills the hole or the part already covered is left out. A caller that has
    // placed its buffers itself passes its own tolerance, so timestamp jitter it accepted never
    // becomes a click. Before writing starts.
    static constexpr int64_t kDefaultAudioContinuityToleranceNs = 1'000'000;
    void setAudioContinuityToleranceNs(int64_t ns);

    // Whether this track's encoder or converter failed. The track then takes nothing more and
    // the file keeps what it encoded; the writer goes on with its other tracks and reports
    // the failure once it has finished the file.
    bool hasFailed() const;
    std::optional<MediaError> error() const;

    // True while the writer is writing, the input is not finished or failed and its queue has room.
    bool isReadyForMoreMediaData() const;
    // False once the input will take nothing more, so readiness will not come again: the writer
    // is no longer writing, the track failed, or the input was finished or cancelled.
    bool acceptsMediaData() const;
    // Queues a sample for encoding. False when the writer is not writing, the input is
    // finished or its queue is full (callers check readiness first).
    bool append(const SampleBuffer& sample);
    // Runs `block` on `queue` now and again each time room frees up, until markAsFinished() or
    // stopRequestingMediaData(). `queue` must outlive the input or that call.
    void requestMediaDataWhenReady(SerialQueue& queue, std::function<void()> block);
    // Ends what requestMediaDataWhenReady() asked for: once this returns, nothing more is posted
    // to its queue, so the queue may go while the input still encodes what it holds.
    void stopRequestingMediaData();
    // No more samples: the encoder drains what is queued and ends the track.
    void markAsFinished();

private:
    friend class AssetWriter;
    // Used by the writer: open the encoder and its track, run, and stop.
    Expected<void, MediaError> attach(MovieMuxer& muxer, std::shared_ptr<WriterState> state);
    void startEncoding();
    void setSessionStartNs(int64_t ns);
    void setSessionEndNs(int64_t ns);   // relative to the session's start
    void finishAndJoin();
    void requestCancel();   // without waiting for the encoder thread
    void cancelAndJoin();

    struct Private;
    const std::unique_ptr<Private> d;
};

}  // namespace norvale::platform
