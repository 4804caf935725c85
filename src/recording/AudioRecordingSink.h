#pragma once
// Where the microphone path hands a take its buffers and noise states. Called on the
// microphone's processing queue; the path holds the sink from attachment to detachment.

#include "platform/core/MediaTime.h"
#include "platform/media/SampleBuffer.h"
#include "session/NoiseIndicator.h"

namespace norvale {

class AudioRecordingSink {
public:
    virtual ~AudioRecordingSink() = default;
    // One buffer: as captured before voice isolation when `raw`, processed otherwise.
    virtual void appendAudio(const platform::SampleBuffer& buffer, bool raw) = 0;
    // The noise state at host time `hostTime`; also called once when the sink is attached.
    virtual void logNoise(const NoiseIndicator& state, platform::MediaTime hostTime) = 0;
};

}  // namespace norvale
