#pragma once
// A camera backend of frames for tests: nodes the test lists, each streaming real MJPEG or YUYV
// pictures of colour bars at 30 frames per second on the host clock. The test can deny a node,
// unplug it, make its next dequeue fail, and read how many nodes are open and buffers mapped.

#include "platform/camera/CameraBackend.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace norvale::testing {

struct Rgb {
    int r, g, b;
};
// White, yellow, cyan, green, magenta, red, blue, black, left to right.
inline constexpr std::array<Rgb, 8> kColourBars = {{
    {235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16}, {235, 16, 235}, {235, 16, 16}, {16, 16, 235}, {16, 16, 16},
}};

// The colour bars as a node of `pixelFormat` (MJPEG or YUYV) would deliver them.
std::vector<uint8_t> colourBarBytes(uint32_t pixelFormat, int width, int height);

// A node with MJPEG and YUYV formats at 1280x720 and 640x480, 30 fps.
platform::CameraNode fakeNode(const std::string& id, const std::string& name, int number = 0);

class FakeCameraBackend final : public platform::CameraBackend {
public:
    struct Counts {
        int openStreams = 0;
        int mappedBuffers = 0;
        int opens = 0;
    };

    void setNodes(std::vector<platform::CameraNode> nodes);
    void addNode(platform::CameraNode node);
    void removeNode(const std::string& id);   // unplugged: streams on it fail with `disconnected`
    void deny(const std::string& id, bool denied = true);
    // The next dequeue on a streaming node `id` fails with this error.
    void failNextDequeue(const std::string& id, platform::CameraDeviceError::Code code);
    // Frames stop arriving on `id` (dequeue times out) until resumed.
    void setPaused(const std::string& id, bool paused);
    // While held, turning streaming off on `id` waits until the hold ends, as a slow driver
    // does; the node stays busy meanwhile.
    void holdStreamStops(const std::string& id, bool held);
    // Stops now waiting in such a hold.
    int heldStops() const;
    Counts counts() const;
    // Frames handed out so far on `id`.
    int framesServed(const std::string& id) const;
    std::optional<platform::CameraNodeFormat> streamingFormat(const std::string& id) const;

    platform::CameraAccess access() override;
    std::vector<platform::CameraNode> listNodes() override;
    platform::Expected<std::unique_ptr<platform::CameraStream>, platform::CameraDeviceError> open(const platform::CameraNode& node) override;

private:
    friend class FakeCameraStream;
    struct NodeState {
        platform::CameraNode node;
        bool present = true;
        bool denied = false;
        bool paused = false;
        bool holdsStops = false;
        bool streaming = false;
        std::optional<platform::CameraDeviceError::Code> nextFailure;
        platform::CameraNodeFormat format;
        int served = 0;
    };
    mutable std::mutex m_mutex;
    std::map<std::string, NodeState> m_states;   // guarded by m_mutex
    std::vector<std::string> m_order;            // guarded by m_mutex
    Counts m_counts;                             // guarded by m_mutex
    int m_heldStops = 0;                         // guarded by m_mutex
    std::condition_variable m_stopsReleased;
};

}  // namespace norvale::testing
