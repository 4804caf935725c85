#pragma once
// The real camera backend: V4L2 capture nodes in a device directory (normally /dev), through
// libv4l2. Lists only nodes whose device capabilities include video capture, and only the
// formats the hardware itself offers (libv4l2's emulated conversions are skipped: the decoder
// turns MJPEG and YUYV into NV12 itself).

#include "platform/camera/CameraBackend.h"

#include <string>

namespace norvale::platform {

class V4L2Backend final : public CameraBackend {
public:
    explicit V4L2Backend(std::string deviceDirectory = "/dev");

    CameraAccess access() override;
    std::vector<CameraNode> listNodes() override;
    Expected<std::unique_ptr<CameraStream>, CameraDeviceError> open(const CameraNode& node) override;

    // Opens and queries one node file; `notACamera` for a device without video capture.
    Expected<CameraNode, CameraDeviceError> describe(const std::string& path) const;
    const std::string& deviceDirectory() const { return m_directory; }

private:
    const std::string m_directory;
};

}  // namespace norvale::platform
