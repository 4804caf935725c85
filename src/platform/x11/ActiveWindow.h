#pragma once
// The window that has the keyboard on the desktop, as the window manager names it, unless it is
// one of this process's own windows. The picker remembers it before it takes the keyboard so
// that cancelling can give the keyboard back, which handBack does. A seam with a fake for tests.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace norvale::platform {

class ActiveWindow {
public:
    virtual ~ActiveWindow() = default;
    // None when no window is active, the window is gone, or it belongs to this process.
    virtual std::optional<uint32_t> window() const = 0;
    // Asks the window manager to activate `window`, but only while one of this process's
    // windows is active or holds the input focus and `window` still exists. Whether it asked.
    virtual bool handBack(uint32_t window) = 0;
};

// _NET_ACTIVE_WINDOW of the root, checked against our pid through the window's _NET_WM_PID.
// Null when no X server answers. Any thread.
std::unique_ptr<ActiveWindow> openX11ActiveWindow();

class FakeActiveWindow final : public ActiveWindow {
public:
    std::optional<uint32_t> window() const override { return m_window; }
    void setWindow(std::optional<uint32_t> window) { m_window = window; }
    // Every window handed back, in order; the fake always asks.
    bool handBack(uint32_t window) override {
        handedBack.push_back(window);
        return true;
    }
    std::vector<uint32_t> handedBack;

private:
    std::optional<uint32_t> m_window;
};

}  // namespace norvale::platform
