#pragma once
// Which virtual desktop a managed window is on, and moving it, through the window manager's
// EWMH properties (_NET_CURRENT_DESKTOP, _NET_WM_DESKTOP). Requests go to the window manager
// as client messages, so it can honour them as it sees fit; reads show its answer.

#include <cstdint>
#include <memory>
#include <optional>

namespace norvale::platform {

class XcbConnection;

class X11Desktop {
public:
    // The _NET_WM_DESKTOP value that means "on every desktop".
    static constexpr uint32_t kAllDesktops = 0xFFFFFFFFu;

    // Null when no X server answers.
    static std::unique_ptr<X11Desktop> open(const char* displayName = nullptr);
    ~X11Desktop();
    X11Desktop(const X11Desktop&) = delete;
    X11Desktop& operator=(const X11Desktop&) = delete;

    // Nothing without a window manager that publishes desktops.
    std::optional<uint32_t> currentDesktop() const;
    // Nothing for an unmanaged (or closed) window.
    std::optional<uint32_t> windowDesktop(uint32_t window) const;
    // On the current desktop or on every desktop. An unmanaged window (override-redirect)
    // counts as shown everywhere.
    bool isOnCurrentDesktop(uint32_t window) const;
    // Asks the window manager to move the window to `desktop` (kAllDesktops: every desktop).
    void moveWindow(uint32_t window, uint32_t desktop) const;

private:
    explicit X11Desktop(std::unique_ptr<XcbConnection> connection);
    std::unique_ptr<XcbConnection> m_connection;
};

}  // namespace norvale::platform
