#pragma once
// Where a player's sound goes: a device that pulls 48 kHz stereo float frames from a render
// function on a thread of its own and tells how many frames it has played. The played position
// is the player's master clock while sound plays.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace norvale::platform {

class AudioOutput {
public:
    static constexpr int kSampleRateHz = 48000;
    static constexpr int kChannelCount = 2;

    // Fills `frames` interleaved stereo frames at `out`; returns how many it wrote (the rest is
    // played as silence). Called on the output's thread; must not block.
    using Render = std::function<int64_t(float* out, int64_t frames)>;

    virtual ~AudioOutput() = default;
    // Starts playing what `render` gives; the error text when the device cannot play.
    virtual std::optional<std::string> start(Render render) = 0;
    // Stops; `render` is not called any more once this returns.
    virtual void stop() = 0;
    // Frames that have left the device since start(); none before the device reports or after
    // it was lost.
    virtual std::optional<int64_t> playedFrames() const = 0;
};

}  // namespace norvale::platform
