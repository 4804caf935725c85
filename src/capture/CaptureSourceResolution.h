#pragma once
// Resolution of a capture source against the shareable content the X server reports: which
// display, window or region the take records, at what size, with our own windows left out.

#include "platform/core/Expected.h"
#include "platform/x11/ShareableContentProviding.h"
#include "session/DisplayInfo.h"
#include "session/ResolvedCaptureSource.h"
#include "session/SourceError.h"

#include <QString>

#include <optional>
#include <vector>

namespace norvale {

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
