#pragma once
// Whether an X11 window is on screen: mapped and viewable (all its ancestors mapped). Any thread.

#include <cstdint>
#include <memory>

namespace norvale::platform {

class XcbConnection;

class WindowState {
public:
    // Null when no X server answers.
    static std::unique_ptr<WindowState> open();
    ~WindowState();
    WindowState(const WindowState&) = delete;
    WindowState& operator=(const WindowState&) = delete;

    // False for a window that is unmapped, hidden or gone.
    bool isViewable(uint32_t window) const;

private:
    explicit WindowState(std::unique_ptr<XcbConnection> connection);
    const std::unique_ptr<XcbConnection> m_connection;
};

}  // namespace norvale::platform
