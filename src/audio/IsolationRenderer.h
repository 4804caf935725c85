#pragma once
// Voice isolation of the microphone's processed path: 48 kHz mono blocks go through noise
// suppression in 10 ms frames and come back as many samples as went in, timed back by the
// renderer's latency so that they line up with the raw path. A FIFO primed with one frame of
// silence makes the count match; the latency is that frame plus the suppressor's measured
// delay. Used only on the audio processing queue.

#include "platform/core/Expected.h"
#include "platform/core/MediaTime.h"
#include "platform/sound/NoiseSuppressor.h"
#include "session/VoiceIsolationModel.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norvale {

struct VoiceIsolationError {
    enum class Code { couldNotStart, renderFailed, unavailable };
    Code code = Code::unavailable;
    QString reason;   // couldNotStart only
    int status = 0;   // renderFailed only
    friend bool operator==(const VoiceIsolationError&, const VoiceIsolationError&) = default;
};

QString description(const VoiceIsolationError& error);

class IsolationRenderer {
public:
    static constexpr double kSampleRate = 48'000;
    static constexpr int64_t kSliceFrames = 4096;   // the most handed to `output` at once

    // Isolated samples and the media time of the first.
    using Output = std::function<void(std::vector<float> samples, const platform::MediaTime& time)>;

    static platform::Expected<std::unique_ptr<IsolationRenderer>, VoiceIsolationError> create(VoiceIsolationModel model,
                                                                                           double strength);
    ~IsolationRenderer();
    IsolationRenderer(const IsolationRenderer&) = delete;
    IsolationRenderer& operator=(const IsolationRenderer&) = delete;

    // Same model: the strength alone changes. Another model: the old one's tail goes to
    // `output` first, then a new suppressor takes over.
    platform::Expected<void, VoiceIsolationError> update(VoiceIsolationModel model, double strength, const Output& output);
    // `count` samples (null: silence) whose first is at `time`; `output` gets them isolated, in
    // slices of at most kSliceFrames.
    platform::Expected<void, VoiceIsolationError> render(const float* samples, int64_t count, const platform::MediaTime& time,
                                                         const Output& output);

    // The strength as the suppressor's 0...100 scale: the strength clamped to 0...1 times 100;
    // NaN and +inf give 100, -inf 0.
    static int strengthParameter(double strength);
    // The suppression level of a 0...100 strength: 0 is off (the sound passes, as late).
    static platform::NoiseSuppressor::Level level(int parameter);
    static platform::NoiseSuppressor::Tuning tuning(VoiceIsolationModel model);

    VoiceIsolationModel model() const { return m_model; }
    // Input frames to the output: the primed frame plus the suppressor's delay.
    int64_t latencyFrames() const;
    // The latency as a media time (timescale 1e9).
    platform::MediaTime latency() const;
    // Where the next block is expected; absent after a flush. Kept by the processor.
    std::optional<platform::MediaTime> nextInputTime;

private:
    IsolationRenderer(VoiceIsolationModel model, std::unique_ptr<platform::NoiseSuppressor> suppressor);
    platform::Expected<void, VoiceIsolationError> push(const float* samples, int64_t count);
    void prime();

    VoiceIsolationModel m_model;
    std::unique_ptr<platform::NoiseSuppressor> m_suppressor;
    std::vector<float> m_input;    // fewer than one frame waiting
    std::vector<float> m_output;   // isolated samples not yet handed out
    size_t m_outputRead = 0;
    std::vector<float> m_frame;
};

}  // namespace norvale
