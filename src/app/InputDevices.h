#pragma once
// The live input devices of the application: the microphone, the camera, and how to list the
// microphones and cameras now connected. The listings wait for the device system: never call
// them on the GUI thread.

#include "audio/AudioInputDevice.h"
#include "audio/MicrophoneCapturing.h"
#include "camera/CameraCapturing.h"
#include "session/CameraDevice.h"

#include <functional>
#include <memory>
#include <vector>

namespace norvale {

struct InputDevices {
    std::shared_ptr<MicrophoneCapturing> microphone;
    std::shared_ptr<CameraCapturing> camera;
    std::function<std::vector<AudioInputDevice>()> listMicrophones;
    std::function<std::vector<CameraDevice>()> listCameras;
};

}  // namespace norvale
