#pragma once
// What a take needs of the live camera: the size of its frames and a sink to deliver to.

#include <cstdint>
#include <memory>
#include <optional>

#include "recording/CameraRecordingSink.h"

namespace norvale {

class RecordingCamera {
public:
    struct Dimensions {
        int32_t width = 0;
        int32_t height = 0;
        friend bool operator==(const Dimensions&, const Dimensions&) = default;
    };
    virtual ~RecordingCamera() = default;
    // Absent until the camera has reported a format; any thread.
    virtual std::optional<Dimensions> activeDimensions() const = 0;
    // Attaching restarts the camera's dropped-frame count; after a detach no frame reaches the
    // old sink. Synchronous; must never wait for a lock of the sink's owner.
    virtual void setSink(std::shared_ptr<CameraRecordingSink> sink) = 0;
};

}  // namespace norvale
