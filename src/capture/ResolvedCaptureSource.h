#pragma once
// A capture source made concrete for one take: what the stream captures, how large the
// picture is in points and pixels, where it lies on screen and what the take is called.

#include "capture/DisplayInfo.h"
#include "capture/SourceError.h"
#include "platform/ContentFilter.h"
#include "platform/Expected.h"
#include "platform/ShareableContentProviding.h"
#include "session/CaptureSource.h"

#include <QString>

#include <optional>
#include <vector>

namespace norvale {

struct ResolvedCaptureSource {
    explicit ResolvedCaptureSource(CaptureSource s) : source(std::move(s)) {}

    CaptureSource source;                       // a region carries its clipped rectangle
    platform::ContentFilter filter;
    std::optional<platform::Rect> sourceRect;   // display-relative points (top-left origin); regions only
    platform::Size pixelSize;                   // even, at least 2, at most kMaxPixelSide on the longer side
    platform::Size pointSize;
    double scale = 1;                           // pixels per point
    platform::Rect screenRect;                  // model coordinates
    uint32_t displayID = 0;                     // for a window: the display it lies on
    std::optional<uint32_t> windowID;           // windows only
    QString title;                              // for a window, partly the window's own title:
                                                // outside input, never a file name or command as is
    friend bool operator==(const ResolvedCaptureSource&, const ResolvedCaptureSource&) = default;

    static constexpr double kMaxPixelSide = 3840;
    // Scale assumed for a display the catalogue does not list.
    static constexpr double kFallbackScale = 2;
};

// What the catalogue knows when it resolves a source.
struct ResolutionInputs {
    std::vector<DisplayInfo> displays;      // the catalogue's list
    int32_t ownProcessID = 0;
    std::optional<QString> ownBundleID;
    platform::X11RootSpace rootSpace;       // converts the content's root frames
};

// Pixel size of `pointSize` at `scale`, shrunk to fit kMaxPixelSide and made even.
platform::Size pixelSizeFor(platform::Size pointSize, double scale);

// The resolution proper against content already read.
platform::Expected<ResolvedCaptureSource, SourceError> resolveCaptureSource(const CaptureSource& source,
                                                                            const platform::ShareableContent& content,
                                                                            const ResolutionInputs& inputs);
// Reads the content through `provider`, then resolves. Blocks: call it off the GUI thread.
platform::Expected<ResolvedCaptureSource, SourceError> resolveCaptureSource(const CaptureSource& source,
                                                                            platform::ShareableContentProviding& provider,
                                                                            const ResolutionInputs& inputs);

}  // namespace norvale
