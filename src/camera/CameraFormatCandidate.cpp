/*
 * Ranks a camera's formats for 30 fps capture. chooseCameraFormat drops those that can't reach the
 * rate, sorts the rest into size classes and lets best() decide within the first class that has an
 * entry. thirtyFrameRateRange then gives the range that made the winner eligible, so both must
 * apply the same test.
 */
#include "camera/CameraFormatCandidate.h"

namespace norvale {

namespace {

// Lets rounded rates pass: a maximum of 29.995 counts as 30, one of 29.9 doesn't.
constexpr double kRateSlack = 0.01;

bool containsThirty(const platform::FrameRateRange& range) {
    return range.minimum - kRateSlack <= kCameraFrameRate && kCameraFrameRate <= range.maximum + kRateSlack;
}

// With the effect on, a format's centring range alone decides and its ordinary ranges are ignored;
// without such a range they count as usual.
bool isEligible(const CameraFormatCandidate& c, bool centerStage) {
    if (centerStage && c.centerStageFrameRateRange) return containsThirty(*c.centerStageFrameRateRange);
    for (const auto& range : c.frameRateRanges)
        if (containsThirty(range)) return true;
    return false;
}

// Video-range bi-planar first, then planar 4:2:0, then anything the decoder converts.
int pixelFormatRank(uint32_t format) {
    if (format == platform::kPixelFormatNV12) return 0;
    if (format == platform::kPixelFormatYU12) return 1;
    return 2;
}

// Widened before multiplying, so large sizes don't overflow 32 bits.
int64_t area(const CameraFormatCandidate& c) { return static_cast<int64_t>(c.width) * c.height; }

// One pass that keeps the best index so far, or none for an empty list. With the effect on, having
// a centring range outweighs size.
std::optional<size_t> best(const std::vector<CameraFormatCandidate>& all, const std::vector<size_t>& indices, bool centerStage,
                           bool preferLarger) {
    std::optional<size_t> current;
    for (size_t index : indices) {
        if (!current) {
            current = index;
            continue;
        }
        const CameraFormatCandidate& b = all[*current];
        const CameraFormatCandidate& c = all[index];
        if (centerStage) {
            const bool cHas = c.centerStageFrameRateRange.has_value();
            const bool bHas = b.centerStageFrameRateRange.has_value();
            if (cHas != bHas) {
                if (cHas) current = index;
                continue;
            }
        }
        if (area(c) != area(b)) {
            if (preferLarger ? area(c) > area(b) : area(c) < area(b)) current = index;
            continue;
        }
        // Equal area: the better pixel format; equal rank keeps the earlier format.
        if (pixelFormatRank(c.pixelFormat) < pixelFormatRank(b.pixelFormat)) current = index;
    }
    return current;
}

}  // namespace

CameraFormatCandidate CameraFormatCandidate::from(const platform::CameraNodeFormat& format) {
    CameraFormatCandidate c;
    c.width = format.width;
    c.height = format.height;
    c.pixelFormat = format.pixelFormat;
    // Puts the ends in order, so 30 to 5 becomes 5 to 30; containsThirty and the caller's
    // std::clamp need minimum ≤ maximum.
    for (const auto& range : format.frameRateRanges)
        c.frameRateRanges.push_back({std::min(range.minimum, range.maximum), std::max(range.minimum, range.maximum)});
    return c;
}

std::optional<size_t> chooseCameraFormat(const std::vector<CameraFormatCandidate>& candidates, bool centerStage) {
    std::vector<size_t> eligible, large, hd;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (!isEligible(candidates[i], centerStage)) continue;
        eligible.push_back(i);
        if (candidates[i].width >= 1920 && candidates[i].height >= 1080) large.push_back(i);
        if (candidates[i].width == 1280 && candidates[i].height == 720) hd.push_back(i);
    }
    // The smallest format of at least 1920×1080 wins, so 1920×1080 beats 3840×2160. Next comes
    // exactly 1280×720, then the largest of the rest: 640×480 over 320×240.
    if (auto i = best(candidates, large, centerStage, false)) return i;
    if (auto i = best(candidates, hd, centerStage, false)) return i;
    return best(candidates, eligible, centerStage, true);
}

std::optional<platform::FrameRateRange> thirtyFrameRateRange(const CameraFormatCandidate& candidate, bool centerStage) {
    if (centerStage && candidate.centerStageFrameRateRange) {
        if (containsThirty(*candidate.centerStageFrameRateRange)) return candidate.centerStageFrameRateRange;
        return std::nullopt;
    }
    // The first matching range wins, in the order the camera lists them.
    for (const auto& range : candidate.frameRateRanges)
        if (containsThirty(range)) return range;
    return std::nullopt;
}

}  // namespace norvale
