#pragma once
// Everything one take needs, assembled by the take flow and consumed by the application's
// makeRecording service.

#include "session/ResolvedCaptureSource.h"
#include "recording/RecordingCamera.h"
#include "recording/RecordingMicrophone.h"
#include "recording/RecordingOptions.h"
#include "session/SessionFolder.h"

#include <QString>

#include <memory>
#include <optional>

namespace norvale {

struct RecordingRequest {
    SessionFolder folder;
    ResolvedCaptureSource source;
    RecordingOptions options;
    std::shared_ptr<RecordingMicrophone> microphone;   // may be null
    std::shared_ptr<RecordingCamera> camera;           // may be null
    std::optional<QString> microphoneName;
    std::optional<QString> cameraName;
};

}  // namespace norvale
