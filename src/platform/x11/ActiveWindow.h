#pragma once
// The window that has the keyboard on the desktop, as the window manager names it, unless it is
// one of this process's own windows. The picker remembers it before it takes the keyboard so
// that cancelling can give the keyboard back. A seam with a fake for tests.

#include <cstdint>
#include <memory>
#include <optional>

namespace norvale::platform {

class ActiveWindow {
public:
    virtual ~ActiveWindow() = default;
    // None when no window is active, the window is gone, or it belongs to this process.
    virtual std::optional<uint32_t> window() const = 0;
};

// _NET_ACTIVE_WINDOW of the root, checked against our pid through the window's _NET_WM_PID.
// Null when no X server answers. Any thread.
std::unique_ptr<ActiveWindow> openX11ActiveWindow();

class FakeActiveWindow final : public ActiveWindow {
public:
    std::optional<uint32_t> window() const override { return m_window; }
    void setWindow(std::optional<uint32_t> window) { m_window = window; }

private:
    std::optional<uint32_t> m_window;
};

}  // namespace norvale::platform
