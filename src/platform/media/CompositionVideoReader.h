#pragma once
// Reads a composition's pictures as its video composition makes them: for the edited times
// start + k × frame duration up to the end of the last instruction, each video track's source
// frame showing at the mapped source time goes to the compositor, and the composed buffers come
// back in order. The screen and camera are decoded once each, as 4:2:0 frames; a jump in source
// time (a cut, or going back) moves that track's reader to the new time. Up to two
// frames are composed while the next sources are decoded: on the caller's thread, or, for a
// reader that only goes forward (an export), ahead on a serial queue per track, so decoding,
// composing and whoever takes the frames all work at once. Used from one thread at a time.

#include "platform/media/AssetReader.h"
#include "platform/media/Composition.h"
#include "platform/media/VideoComposition.h"

#include <functional>
#include <memory>
#include <optional>

namespace norvale::platform {

class CompositionVideoReader {
public:
    struct Options {
        MediaTime startTime = MediaTime::zero();
        bool highQualityRendering = false;   // asks the compositor for its best scaling
        int framesInFlight = 2;
        // Frames whose sources are decoded ahead on the tracks' own queues; 0: on the caller's
        // thread when a frame is started.
        int framesDecodedAhead = 0;
        // Sources handed to the compositor as their decoders made them (planar 4:2:0, see
        // AssetReader::Options::decoderPictures), for a compositor that takes that format.
        bool decoderPictures = false;
        // For a reader moved about by seeks (the preview): a jump further than
        // kLongestDecodeAhead reaches its frame by draining the source's decoder (see
        // AssetReader::seek); a shorter one keeps the decoder going for the next step.
        bool drainsOnLongJumps = false;
        // For such a reader: this many of each source's frames decoded last are kept, so a step
        // back among them is had without moving the source's reader.
        int sourceFramesKept = 0;
        // Asked before each frame is started and while a source decodes again up to where a
        // drained decoder stood: true starts no more frames until the reader is moved, and stops
        // that decoding (the frame then comes without that source; see
        // AssetReader::Options::interrupted). Called on the thread that reads the sources.
        std::function<bool()> interrupted = nullptr;

        // For a reader that only goes forward from the start: enough frames in flight for a
        // compositor that draws several at once, the sources decoded ahead and not converted.
        static Options readingAhead() {
            Options options;
            options.framesInFlight = kFramesInFlightReadingAhead;
            options.framesDecodedAhead = kFramesDecodedAhead;
            options.decoderPictures = true;
            return options;
        }
        static constexpr int kFramesInFlightReadingAhead = 6;
        static constexpr int kFramesDecodedAhead = 4;
    };

    CompositionVideoReader(std::shared_ptr<const Composition> composition, VideoComposition videoComposition,
                           Options options);
    // Source-time jumps further ahead than this are reached by seeking rather than decoding on.
    static constexpr MediaTime kLongestDecodeAhead{2, 1};
    ~CompositionVideoReader();
    CompositionVideoReader(const CompositionVideoReader&) = delete;
    CompositionVideoReader& operator=(const CompositionVideoReader&) = delete;

    // The next composed frame at its edited time; none at the end or after a failure.
    std::optional<SampleBuffer> copyNextSampleBuffer();
    // Starts again at `startTime` as a new reader would, keeping the sources' readers: frames
    // being composed are cancelled, and the sources decode on or seek from where they are.
    // Not after a failure.
    void seek(const MediaTime& startTime);
    // The first failure: a source that could not be read, or the compositor's error text.
    std::optional<CompositionFailure> error() const;
    // The end of the last instruction.
    MediaTime duration() const;
    VideoCompositor& compositor() const;

private:
    struct Private;
    const std::unique_ptr<Private> d;
};

}  // namespace norvale::platform
