/*
 * Converts backend nodes to the session's device type and finds a node by position or by ID. Each
 * look-up lists the nodes anew, so its answer reflects that moment only.
 */
#include "camera/CameraDevices.h"

namespace norvale {

CameraDevice cameraDevice(const platform::CameraNode& node) {
    return {QString::fromStdString(node.id), QString::fromStdString(node.name), false};
}

std::vector<CameraDevice> listCameraDevices(platform::CameraBackend& backend) {
    std::vector<CameraDevice> devices;
    for (const auto& node : backend.listNodes()) devices.push_back(cameraDevice(node));
    return devices;
}

std::optional<platform::CameraNode> systemChosenCamera(platform::CameraBackend& backend) {
    auto nodes = backend.listNodes();
    // front() on an empty list is undefined, so no camera is answered first.
    if (nodes.empty()) return std::nullopt;
    return nodes.front();
}

std::optional<platform::CameraNode> captureDevice(platform::CameraBackend& backend, const std::string& uniqueID) {
    for (auto& node : backend.listNodes())
        if (node.id == uniqueID) return node;
    // None tells the caller that the ID isn't listed now; startWork then falls back to the
    // system's choice.
    return std::nullopt;
}

}  // namespace norvale
