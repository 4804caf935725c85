#pragma once
// Reads a composition's sound on its edited timeline as 48 kHz stereo float: each audio track is
// decoded piece by piece (silence where a track is empty), converted to the output format, put
// through a tempo change where a piece is sped up or slowed down, and then cut or padded to the
// exact number of samples the piece covers on the edited timeline, so sound cannot drift from
// pictures whatever the speeds. The tracks are summed; the mix's volume ramps are applied
// sample by sample when asked for. Used from one thread at a time.

#include "platform/core/Expected.h"
#include "platform/media/AudioMix.h"
#include "platform/media/Composition.h"
#include "platform/media/MediaError.h"
#include "platform/media/SampleBuffer.h"

#include <memory>
#include <optional>
#include <vector>

namespace norvale::platform {

class CompositionAudioReader {
public:
    static constexpr int kSampleRateHz = 48000;
    static constexpr int kChannelCount = 2;

    struct Options {
        // Where reading begins on the edited timeline (taken to the nearest sample).
        MediaTime startTime = MediaTime::zero();
        // Frames per buffer handed out (at least 1).
        int64_t framesPerBuffer = 4096;
    };

    // `trackIds`: the composition's audio tracks to mix (others are ignored); `mix`: the ramps
    // to apply, or none to read the tracks at their own level.
    CompositionAudioReader(std::shared_ptr<const Composition> composition, std::vector<int> trackIds,
                           std::optional<AudioMix> mix, Options options);
    CompositionAudioReader(std::shared_ptr<const Composition> composition, std::vector<int> trackIds,
                           std::optional<AudioMix> mix = std::nullopt);
    ~CompositionAudioReader();
    CompositionAudioReader(const CompositionAudioReader&) = delete;
    CompositionAudioReader& operator=(const CompositionAudioReader&) = delete;

    // The next buffer: interleaved 48 kHz stereo float at its edited time (sample n at n / 48000
    // s), buffers touching one another; none at the end or after a failure.
    std::optional<SampleBuffer> copyNextSampleBuffer();
    // The first failure of a source (opening, decoding, converting).
    std::optional<MediaError> error() const;
    // The end of the longest track read, and the same in samples of the edited timeline.
    MediaTime duration() const;
    int64_t endSample() const;

    // The sample of the edited timeline at `t`: t × 48000 with halves away from zero.
    static int64_t sampleAt(const MediaTime& t);

private:
    struct Private;
    const std::unique_ptr<Private> d;
};

}  // namespace norvale::platform
