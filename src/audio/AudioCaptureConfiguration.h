#pragma once
// What the live microphone runs with.

#include "session/VoiceIsolationModel.h"

#include <QString>

#include <optional>

namespace norvale {

struct AudioCaptureConfiguration {
    std::optional<QString> deviceID;   // absent: the server's default source
    bool isolationEnabled = false;
    double isolationStrength = 1;      // 0...1
    VoiceIsolationModel model = VoiceIsolationModel::highQualityVoice;
    friend bool operator==(const AudioCaptureConfiguration&, const AudioCaptureConfiguration&) = default;
};

}  // namespace norvale
