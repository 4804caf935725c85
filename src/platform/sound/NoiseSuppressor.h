#pragma once
// Removes steady background noise from 48 kHz mono sound in 10 ms frames, with the noise
// suppression (and, when asked, the high-pass filter) of the WebRTC audio processing module.
// Every frame comes out `delayFrames()` later than it went in, whatever the level: the module's
// own delay, measured once per tuning by running a test signal through it, and at `off` the same
// delay through a plain delay line, so switching levels never moves the timeline. Not thread
// safe; one owner feeds it in order.

#include "platform/core/Expected.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace norvale::platform {

class NoiseSuppressor {
public:
    static constexpr int kSampleRateHz = 48'000;
    static constexpr int kFrameSamples = 480;   // 10 ms

    enum class Level { off, low, moderate, high, veryHigh };
    struct Tuning {
        bool highPass = false;   // also take out rumble below the voice
        friend bool operator==(const Tuning&, const Tuning&) = default;
    };

    // Fails with the module's text when it can't be made or configured.
    static Expected<std::unique_ptr<NoiseSuppressor>, QString> create(Tuning tuning, Level level);
    ~NoiseSuppressor();
    NoiseSuppressor(const NoiseSuppressor&) = delete;
    NoiseSuppressor& operator=(const NoiseSuppressor&) = delete;

    Expected<void, QString> setLevel(Level level);
    Level level() const { return m_level; }
    const Tuning& tuning() const { return m_tuning; }
    // How many frames later than its input each output sample comes.
    int64_t delayFrames() const { return m_delayFrames; }

    // One frame of kFrameSamples samples in, one out (`output` may equal `input`).
    Expected<void, QString> process(const float* input, float* output);

    // The module's delay for a tuning: measured the first time, then remembered.
    static Expected<int64_t, QString> measuredDelayFrames(Tuning tuning);

private:
    struct Private;
    NoiseSuppressor(std::unique_ptr<Private> d, Tuning tuning, Level level, int64_t delayFrames);

    std::unique_ptr<Private> d;
    const Tuning m_tuning;
    Level m_level;
    const int64_t m_delayFrames;
};

}  // namespace norvale::platform
