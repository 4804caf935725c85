#pragma once
// Reads one track of an asset as decoded samples: video as BGRA pixel buffers (or as NV12, the
// 4:2:0 picture the decoder gives, without a colour conversion), audio as interleaved float PCM
// at the track's own rate and channel count. Presentation times are on the movie's timeline.
// A reader may start anywhere: it seeks to the keyframe before the start and drops what
// precedes, decoding the dropped pictures without converting them. It can be moved again later
// without opening the file or its decoder anew. Used from one thread at a time.

#include "platform/media/Asset.h"

#include <functional>
#include <memory>
#include <optional>

namespace norvale::platform {

class AssetReader {
public:
    struct Options {
        // Video: the first sample is the frame showing at this time (the last one at or before
        // it); audio: the first buffer is the one holding it. Invalid: from the beginning.
        MediaTime startTime = MediaTime::invalid();
        // Video as NV12 instead of BGRA.
        bool decoded420 = false;
        // Video at the track's own size handed on as the decoder's own picture, without a copy,
        // when that is planar 8-bit 4:2:0 at video range (PixelFormat::yuv420p); other pictures
        // are converted as asked above.
        bool decoderPictures = false;
        // Video converted straight to this many pixels (one scaling step); 0: the track's own.
        int pictureWidth = 0;
        int pictureHeight = 0;
        // For readers that seek often: pictures decode on slice threads only, so a frame comes
        // out as soon as its packet is in (frame threads hold several packets back first).
        bool seeksOften = false;
        // Video: this many of the frames decoded last are kept by reference, so the frame
        // showing at a time among them can be had again without a seek (see recentFrame).
        int framesKept = 0;
        // Asked between packets while the reader decodes again up to where a drained decoder
        // stood (see seek): true stops it there, and the sample asked for comes back as none
        // without an error; reading on later starts that decoding again.
        std::function<bool()> interrupted = nullptr;
    };
    static Expected<std::unique_ptr<AssetReader>, MediaError> create(const Asset& asset, const AssetTrack& track);
    static Expected<std::unique_ptr<AssetReader>, MediaError> create(const Asset& asset, const AssetTrack& track,
                                                                      const Options& options);
    ~AssetReader();
    AssetReader(const AssetReader&) = delete;
    AssetReader& operator=(const AssetReader&) = delete;

    // The next decoded sample; none at the end of the track or after an error (see error()).
    std::optional<SampleBuffer> copyNextSampleBuffer();
    std::optional<MediaError> error() const;

    // Picking frames without converting each one (not while a start time is being reached):
    // the time of the next sample, decoded but not converted yet; none at the end.
    std::optional<MediaTime> nextPresentationTime();
    // Drops the next sample without converting it.
    void skipNextSample();
    // Starts again at the key frame at or before `time` and delivers every frame from there.
    // False when the file cannot seek (the reader is then where it was).
    bool seekToKeyFrame(MediaTime time);
    // Moves to `time` as a new start time would: the next sample is the frame showing there.
    // Seeks to the key frame at or before it and decodes from there. False when the file cannot
    // seek (the reader is then where it was).
    // `drain`, for video without reordered frames: once every packet up to `time` has gone in,
    // the decoder is drained, so the frame there comes out without the packets after it that
    // threaded decoding holds back first. The decoder then keeps no references: reading on
    // past that frame decodes again from the key frame (the frames before are passed over).
    bool seek(MediaTime time, bool drain = false);
    // Moves forward to `time` without seeking, decoding on from where the reader is: the next
    // sample is the last frame at or before `time` still to come, or the next one when that
    // already lies after it.
    void skipTo(MediaTime time);
    // The kept frame (Options::framesKept) showing at `time`, converted as the next sample would
    // be, when it is one of those decoded last, from the last seek on, and a later one was
    // decoded too; none otherwise. The reader stays where it is.
    std::optional<SampleBuffer> recentFrame(MediaTime time);
    // The time of the key frame at or before `time` by the file's index (decode order, so a
    // few frames off with reordered frames); none when the index does not tell.
    std::optional<MediaTime> keyFrameTime(MediaTime time) const;

private:
    AssetReader();
    struct Private;
    const std::unique_ptr<Private> d;
};

}  // namespace norvale::platform
