#pragma once
// Where the screen capture hands a take its frames, its system audio and the failures of its
// stream. The screen capture holds its output weakly: once the take is released it receives
// nothing more.

#include "platform/core/MediaTime.h"
#include "platform/media/SampleBuffer.h"
#include "session/StopReason.h"

namespace norvale {

class ScreenCaptureOutput {
public:
    virtual ~ScreenCaptureOutput() = default;

    // One screen frame that carries a picture; called on the `screen` capture queue.
    virtual void appendScreenFrame(const platform::SampleBuffer& frame) = 0;
    // One buffer of system audio; called on the `audio` capture queue.
    virtual void appendSystemAudio(const platform::SampleBuffer& audio) = 0;
    // The stream failed at `hostTime` and the screen capture is starting a new one; called on
    // the `control` capture queue.
    virtual void screenStreamInterrupted(platform::MediaTime hostTime) = 0;
    // The stream ended for good; called on the `control` capture queue.
    virtual void screenCaptureStopped(const StopReason& reason) = 0;
    // The system audio alone stopped at `hostTime` (the sound server went away) while the
    // picture goes on; its next buffer ends the interruption. Called on the `control` queue.
    virtual void systemAudioInterrupted(platform::MediaTime /*hostTime*/) {}
    // Whether the system audio's source plays, so that sound is on its way even while none has
    // come; told when the stream starts and at every change. Called on the `control` queue.
    virtual void systemAudioPlaying(bool /*playing*/) {}
};

}  // namespace norvale
