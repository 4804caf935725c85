#pragma once
// Reads the shareable content from the X server: RandR 1.5 monitors for the displays, the
// window manager's EWMH client list for the windows, _NET_CURRENT_DESKTOP for the current
// virtual desktop. Owns its own connection, opened on first use; use it from one thread (the
// catalogue's queue). watch() opens a further connection read on the GUI thread.

#include "platform/x11/ShareableContentProviding.h"

#include <memory>
#include <mutex>
#include <optional>

namespace norvale::platform {

class XcbConnection;

class X11ShareableContent final : public ShareableContentProviding {
public:
    X11ShareableContent();
    ~X11ShareableContent() override;
    X11ShareableContent(const X11ShareableContent&) = delete;
    X11ShareableContent& operator=(const X11ShareableContent&) = delete;

    Expected<ShareableContent, ContentError> shareableContent() override;
    DisplayLayout displayLayout() override;
    std::unique_ptr<ContentWatch> watch(std::function<void(ContentChange)> onChange) override;
    // One top-level client window read as shareableContent() reads each (frame with the
    // decoration, on-screen state); none when it is gone or no X server answers. Blocks for one
    // round trip.
    std::optional<ShareableWindow> window(uint32_t windowID);

private:
    XcbConnection* connection();   // null when no X server answers

    std::mutex m_mutex;
    std::unique_ptr<XcbConnection> m_connection;   // guarded by m_mutex until opened
};

// The monitors of the server behind `connection`.
DisplayLayout readDisplayLayout(XcbConnection& connection);

// The name of the monitor with this display identifier (its name atom), from the server of
// $DISPLAY; none without a server. Blocks for one round trip.
std::optional<QString> x11MonitorName(uint32_t displayID);

}  // namespace norvale::platform
