#pragma once
// The live microphone as its owner drives it: start, follow configuration changes, stop, and
// the stream of what happened meanwhile. A take uses the same object as a RecordingMicrophone,
// the control bar's meter as a LevelsSource.

#include "audio/AudioCaptureConfiguration.h"
#include "audio/AudioCaptureError.h"
#include "audio/AudioCaptureEvent.h"
#include "audio/LevelsSource.h"
#include "platform/core/EventChannel.h"
#include "platform/core/Expected.h"
#include "recording/RecordingMicrophone.h"

namespace norvale {

class MicrophoneCapturing : public LevelsSource, public RecordingMicrophone {
public:
    // Keeps the newest 64 undelivered events. Read by one consumer.
    virtual platform::EventChannel<AudioCaptureEvent> events() const = 0;
    // Wait for the sound server; never call them on the GUI thread.
    virtual platform::Expected<void, AudioCaptureError> start(const AudioCaptureConfiguration& configuration) = 0;
    virtual platform::Expected<void, AudioCaptureError> update(const AudioCaptureConfiguration& configuration) = 0;
    virtual void stop() = 0;
};

}  // namespace norvale
