#pragma once
// Where the camera hands a take its frames, already retimed to the host clock. Called on the
// take's `camera` queue; the camera's frame receiver holds the sink from attachment to detachment.

#include "platform/media/SampleBuffer.h"

namespace norvale {

class CameraRecordingSink {
public:
    virtual ~CameraRecordingSink() = default;
    // True when this frame ended an interruption of the camera stream; the camera ignores it.
    virtual bool appendCameraFrame(const platform::SampleBuffer& frame) = 0;
};

}  // namespace norvale
