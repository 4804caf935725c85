#pragma once
// A playback stream on the sound server's default sink: 48 kHz stereo float pulled from a render
// function on the PulseAudio loop thread, with a short target latency; its played position comes
// from the server's timing (interpolated between updates). Owns its own loop and context.

#include "platform/media/AudioOutput.h"

#include <memory>

namespace norvale::platform {

class PulsePlaybackStream final : public AudioOutput {
public:
    PulsePlaybackStream();
    ~PulsePlaybackStream() override;
    PulsePlaybackStream(const PulsePlaybackStream&) = delete;
    PulsePlaybackStream& operator=(const PulsePlaybackStream&) = delete;

    std::optional<std::string> start(Render render) override;
    void stop() override;
    std::optional<int64_t> playedFrames() const override;

private:
    struct Private;
    const std::unique_ptr<Private> d;
};

}  // namespace norvale::platform
