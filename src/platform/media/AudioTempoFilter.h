#pragma once
// Changes the tempo of interleaved 32-bit float audio without changing its pitch, through
// libavfilter's atempo: one stage per factor of at most 2 (or at least 0.5), since a single
// stage beyond that skips or repeats whole windows and sounds rough. Push input, pull what is
// ready, finish to drain. Used on one thread at a time by its owner.

#include "platform/core/Expected.h"
#include "platform/media/MediaError.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace norvale::platform {

class AudioTempoFilter {
public:
    // `rate` is the speed-up (2 plays twice as fast); it must be finite and positive.
    static Expected<std::unique_ptr<AudioTempoFilter>, MediaError> create(double rate, int sampleRateHz, int channels);
    ~AudioTempoFilter();
    AudioTempoFilter(const AudioTempoFilter&) = delete;
    AudioTempoFilter& operator=(const AudioTempoFilter&) = delete;

    // The factors of the stages, each within 0.5…2, whose product is `rate`.
    static std::vector<double> stageFactors(double rate);

    // Takes `frames` frames (copied).
    Expected<void, MediaError> push(const float* interleaved, int64_t frames);
    // Ends the input; what the stages still hold comes out of the next pulls.
    Expected<void, MediaError> finish();
    // Appends every frame that is ready to `out`; returns false once the filter has ended and
    // everything came out.
    Expected<bool, MediaError> pull(std::vector<float>& out);

private:
    struct Private;
    explicit AudioTempoFilter(std::unique_ptr<Private> d);
    const std::unique_ptr<Private> d;
};

}  // namespace norvale::platform
