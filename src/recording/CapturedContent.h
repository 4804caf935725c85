#pragma once
// What a take records, copied from the resolved capture source without its content filter.

#include "session/ResolvedCaptureSource.h"
#include "platform/core/Geometry.h"
#include "session/CaptureSource.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace norvale {

struct CapturedContent {
    CaptureSource source;
    QString title;
    uint32_t displayID = 0;
    std::optional<uint32_t> windowID;          // window sources only
    std::optional<platform::Rect> sourceRect;  // absent when the whole display or window is captured
    platform::Size pixelSize;
    platform::Size pointSize;
    double scale = 1;
    platform::Rect screenRect;                 // model coordinates, when the take was made

    static CapturedContent from(const ResolvedCaptureSource& resolved) {
        return CapturedContent{resolved.source,     resolved.title,     resolved.displayID,
                               resolved.windowID,   resolved.sourceRect, resolved.pixelSize,
                               resolved.pointSize,  resolved.scale,     resolved.screenRect};
    }

    friend bool operator==(const CapturedContent&, const CapturedContent&) = default;
};

}  // namespace norvale
