#pragma once
// One (pixel format, size) a camera offers, with the frame rates it allows, and the fixed
// preference that picks the format a take records at 30 frames per second.

#include "platform/camera/CameraNode.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace norvale {

struct CameraFormatCandidate {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t pixelFormat = 0;
    std::vector<platform::FrameRateRange> frameRateRanges;
    std::optional<platform::FrameRateRange> centerStageFrameRateRange;
    friend bool operator==(const CameraFormatCandidate&, const CameraFormatCandidate&) = default;

    static CameraFormatCandidate from(const platform::CameraNodeFormat& format);
};

inline constexpr double kCameraFrameRate = 30;

// The index of the format to use, or none when no format reaches 30 fps. `centerStage` is
// whether the centring effect is on.
std::optional<size_t> chooseCameraFormat(const std::vector<CameraFormatCandidate>& candidates, bool centerStage);
// The range of `candidate` that 30 fps falls in, or none.
std::optional<platform::FrameRateRange> thirtyFrameRateRange(const CameraFormatCandidate& candidate, bool centerStage);

}  // namespace norvale
