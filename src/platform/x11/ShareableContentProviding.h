#pragma once
// The seam between the capture layer and the desktop: read what can be recorded, and hear when
// that changes. The X11 implementation is X11ShareableContent; tests use a scripted fake.

#include "platform/core/Expected.h"
#include "platform/x11/ShareableContent.h"

#include <functional>
#include <memory>

namespace norvale::platform {

enum class ContentChange {
    windowsChanged,   // a top-level window appeared or went away
    desktopChanged,   // the current virtual desktop changed
    screenChanged,    // monitors were added, removed, moved or resized
};

// Reports changes while it lives; destroying it stops the reports.
class ContentWatch {
public:
    virtual ~ContentWatch() = default;
};

class ShareableContentProviding {
public:
    virtual ~ShareableContentProviding() = default;
    // Everything at once. Blocks for a few round trips: call it off the GUI thread.
    virtual Expected<ShareableContent, ContentError> shareableContent() = 0;
    // The monitors only (cheaper). Blocks: call it off the GUI thread.
    virtual DisplayLayout displayLayout() = 0;
    // GUI thread only; `onChange` runs on the GUI thread.
    virtual std::unique_ptr<ContentWatch> watch(std::function<void(ContentChange)> onChange) = 0;
};

}  // namespace norvale::platform
