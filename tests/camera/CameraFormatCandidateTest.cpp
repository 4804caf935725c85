// The fixed preference that picks a camera's 30 fps format.

#include "camera/CameraFormatCandidate.h"

#include <gtest/gtest.h>

using namespace norvale;
using platform::FrameRateRange;

namespace {

constexpr uint32_t kNV12 = platform::kPixelFormatNV12;
constexpr uint32_t kYU12 = platform::kPixelFormatYU12;
constexpr uint32_t kMJPG = platform::kPixelFormatMJPEG;

// The defaults are NV12, one range of 1 to 30 fps and no centring range, so a row spells out just
// what it varies.
CameraFormatCandidate format(int32_t w, int32_t h, uint32_t pixel = kNV12, std::vector<FrameRateRange> rates = {{1, 30}},
                             std::optional<FrameRateRange> centerStage = std::nullopt) {
    return {w, h, pixel, std::move(rates), centerStage};
}

}  // namespace

TEST(CameraFormatCandidateTest, ChoosesByTheFixedPreference) {
    struct Case {
        const char* name;
        std::vector<CameraFormatCandidate> candidates;
        bool centerStage;
        // This is an index into the candidates, which lets the row with two equal formats tell the
        // earlier from the later. It is empty when no candidate can run at 30 fps.
        std::optional<size_t> chosen;
    };
    // Rate comes first, then size, then pixel format, then position. 1920 × 1080 wins over 3840 ×
    // 2160 and 1280 × 720, but with nothing that large the biggest wins, so 960 × 540 beats 640 ×
    // 480. The slack admits 29.995, which is 0.005 short of 30.
    const Case cases[] = {
        {"4K, 1080p and 720p: the smallest at least 1080p", {format(3840, 2160), format(1920, 1080), format(1280, 720)}, false, 1},
        {"only 720p and 480p: 720p", {format(640, 480), format(1280, 720)}, false, 1},
        {"only 540p and 480p: the larger", {format(640, 480), format(960, 540)}, false, 1},
        {"no 30 fps format: none", {format(1920, 1080, kNV12, {{5, 15}}), format(1280, 720, kNV12, {{60, 60}})}, false, std::nullopt},
        {"1080p in YU12 then NV12: NV12", {format(1920, 1080, kYU12), format(1920, 1080, kNV12)}, false, 1},
        {"1080p in MJPEG then YU12: YU12", {format(1920, 1080, kMJPG), format(1920, 1080, kYU12)}, false, 1},
        {"two equal 1080p NV12: the earlier", {format(1920, 1080), format(1920, 1080)}, false, 0},
        {"29.995 fps only: eligible by the slack", {format(1280, 720, kNV12, {{29.995, 29.995}})}, false, 0},
        {"30 fps only in a later range", {format(1920, 1080, kNV12, {{60, 60}, {30, 30}}), format(3840, 2160)}, false, 0},
        {"centring range beats a smaller picture without one",
         {format(1920, 1080), format(1920, 1440, kNV12, {{1, 30}}, FrameRateRange{1, 30})}, true, 1},
        {"centring range without 30 is not eligible",
         {format(1920, 1080, kNV12, {{1, 30}}, FrameRateRange{1, 25}), format(1280, 720)}, true, 1},
        {"centring off: its range is not looked at",
         {format(1920, 1080, kNV12, {{1, 30}}, FrameRateRange{1, 25})}, false, 0},
        {"nothing offered", {}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chooseCameraFormat(c.candidates, c.centerStage), c.chosen);
    }
}

TEST(CameraFormatCandidateTest, ThirtyFrameRateRange) {
    // Both later ranges contain 30. The range comes back whole as 15 to 30, not narrowed to 30
    // alone.
    EXPECT_EQ(thirtyFrameRateRange(format(1280, 720, kNV12, {{60, 60}, {15, 30}, {1, 30}}), false), (FrameRateRange{15, 30}));
    EXPECT_EQ(thirtyFrameRateRange(format(1280, 720, kNV12, {{60, 60}}), false), std::nullopt);
    // With centring on, the centring range decides: it ends at 24, so the ordinary 1 to 30 range
    // doesn't help.
    EXPECT_EQ(thirtyFrameRateRange(format(1280, 720, kNV12, {{1, 30}}, FrameRateRange{1, 24}), true), std::nullopt);
    // The node gives its rates as 30 then 15, and the conversion must yield a range that runs
    // upwards.
    const platform::CameraNodeFormat node{kNV12, 640, 480, {{30, 15}}};
    EXPECT_EQ(CameraFormatCandidate::from(node).frameRateRanges, (std::vector<FrameRateRange>{{15, 30}}));
}
