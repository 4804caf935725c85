#pragma once
// What a capture node offers, as listed by a camera backend: its stable identity, its name and
// every (pixel format, size) pair with the frame rates its intervals allow. Plain values.

#include <cstdint>
#include <string>
#include <vector>

namespace norvale::platform {

constexpr uint32_t fourcc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// Pixel formats a node may stream that the decoder turns into NV12.
inline constexpr uint32_t kPixelFormatNV12 = fourcc('N', 'V', '1', '2');
inline constexpr uint32_t kPixelFormatYU12 = fourcc('Y', 'U', '1', '2');
inline constexpr uint32_t kPixelFormatYUYV = fourcc('Y', 'U', 'Y', 'V');
inline constexpr uint32_t kPixelFormatMJPEG = fourcc('M', 'J', 'P', 'G');

std::string fourccText(uint32_t code);
bool isDecodable(uint32_t pixelFormat);

// Frames per second, closed; minimum <= maximum.
struct FrameRateRange {
    double minimum = 0;
    double maximum = 0;
    friend bool operator==(const FrameRateRange&, const FrameRateRange&) = default;
};

struct CameraNodeFormat {
    uint32_t pixelFormat = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<FrameRateRange> frameRateRanges;   // in the node's order
    friend bool operator==(const CameraNodeFormat&, const CameraNodeFormat&) = default;
};

struct CameraNode {
    // Survives replugging and renumbering: the by-id link name, else card and bus info.
    std::string id;
    std::string name;
    std::string path;   // the device file, e.g. /dev/video0
    std::vector<CameraNodeFormat> formats;
    friend bool operator==(const CameraNode&, const CameraNode&) = default;
};

}  // namespace norvale::platform
