#pragma once
// Tells speech from other sound in 10 ms frames of 48 kHz mono audio, with the voice-activity
// detector of the WebRTC audio processing module. Not thread safe; one owner feeds it in order.

#include "platform/core/Expected.h"

#include <QString>

#include <memory>

namespace norvale::platform {

class VoiceActivityDetector {
public:
    static constexpr int kSampleRateHz = 48'000;
    static constexpr int kFrameSamples = 480;   // 10 ms

    static Expected<std::unique_ptr<VoiceActivityDetector>, QString> create();
    ~VoiceActivityDetector();
    VoiceActivityDetector(const VoiceActivityDetector&) = delete;
    VoiceActivityDetector& operator=(const VoiceActivityDetector&) = delete;

    // One frame of kFrameSamples samples in -1...1; whether it holds voice, or the module's
    // error text.
    Expected<bool, QString> process(const float* frame);

private:
    struct Private;
    explicit VoiceActivityDetector(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

}  // namespace norvale::platform
