/*
 * Each detector owns one WebRTC processing module, which create() configures before any detector
 * exists, so process() can rely on it. A frame is cleaned into a member buffer, run through the
 * module, and the voice flag that run left behind is the answer. The module carries state from
 * frame to frame, so separate streams need separate detectors.
 */
#include "platform/sound/VoiceActivityDetector.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <array>
#include <cmath>

namespace norvale::platform {

struct VoiceActivityDetector::Private {
    std::unique_ptr<webrtc::AudioProcessing> apm;
    std::array<float, kFrameSamples> input{};
    std::array<float, kFrameSamples> output{};
};

VoiceActivityDetector::VoiceActivityDetector(std::unique_ptr<Private> p) : d(std::move(p)) {}
VoiceActivityDetector::~VoiceActivityDetector() = default;

Expected<std::unique_ptr<VoiceActivityDetector>, QString> VoiceActivityDetector::create() {
    auto p = std::make_unique<Private>();
    p->apm.reset(webrtc::AudioProcessing::Create());
    if (!p->apm) return unexpected(QStringLiteral("The audio processing module could not be created"));
    webrtc::VoiceDetection* vad = p->apm->voice_detection();
    // The least likely to call noise speech: the noise monitor only asks whether someone spoke.
    if (vad->Enable(true) != webrtc::AudioProcessing::kNoError ||
        vad->set_likelihood(webrtc::VoiceDetection::kVeryLowLikelihood) != webrtc::AudioProcessing::kNoError ||
        vad->set_frame_size_ms(10) != webrtc::AudioProcessing::kNoError) {
        return unexpected(QStringLiteral("Voice detection could not be enabled"));
    }
    return std::unique_ptr<VoiceActivityDetector>(new VoiceActivityDetector(std::move(p)));
}

Expected<bool, QString> VoiceActivityDetector::process(const float* frame) {
    // The module expects finite samples in -1...1.
    for (int i = 0; i < kFrameSamples; ++i) {
        const float v = frame[i];
        // NaN and infinities become silence, since std::clamp would let a NaN through; 1.5 becomes
        // 1.0 and -3.0 becomes -1.0.
        d->input[static_cast<size_t>(i)] = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
    }
    // One pointer per channel, so mono needs arrays of one. The processed sound is written but not
    // used.
    const float* src[] = {d->input.data()};
    float* dest[] = {d->output.data()};
    // The module takes 10 ms at a time: 48000 / 100 = 480 samples, which is kFrameSamples.
    const webrtc::StreamConfig config(kSampleRateHz, 1);
    const int status = d->apm->ProcessStream(src, config, config, dest);
    if (status != webrtc::AudioProcessing::kNoError) {
        return unexpected(QStringLiteral("Voice detection failed with status %1").arg(status));
    }
    // The flag belongs to the frame just processed, so it is read only after a successful run.
    return d->apm->voice_detection()->stream_has_voice();
}

}  // namespace norvale::platform
