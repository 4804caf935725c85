#include "platform/x11/ActiveWindow.h"

#include "platform/x11/XcbConnection.h"

#include <xcb/xcb.h>

#include <mutex>
#include <unistd.h>

namespace norvale::platform {

namespace {

class X11ActiveWindow final : public ActiveWindow {
public:
    explicit X11ActiveWindow(std::unique_ptr<XcbConnection> connection) : m_connection(std::move(connection)) {
        m_connection->internAtoms({"_NET_ACTIVE_WINDOW", "_NET_WM_PID"});
    }

    std::optional<uint32_t> window() const override {
        std::lock_guard lock(m_mutex);
        xcb_connection_t* c = m_connection->get();
        auto active = xcbReply(xcb_get_property_reply, c,
                               xcb_get_property(c, 0, m_connection->root(), m_connection->atom("_NET_ACTIVE_WINDOW"),
                                                XCB_ATOM_WINDOW, 0, 1));
        std::optional<uint32_t> window;
        if (active && active->type == XCB_ATOM_WINDOW && active->format == 32 &&
            xcb_get_property_value_length(active.get()) >= 4) {
            window = *static_cast<const uint32_t*>(xcb_get_property_value(active.get()));
        }
        if (!window || *window == 0) return std::nullopt;
        // A window that closed meanwhile answers with an error, which counts as none.
        auto pid = xcbReply(xcb_get_property_reply, c,
                            xcb_get_property(c, 0, *window, m_connection->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1));
        if (!pid) return std::nullopt;
        const std::optional<uint32_t> owner = XcbConnection::cardinal(pid.get());
        if (owner && *owner == static_cast<uint32_t>(getpid())) return std::nullopt;
        return window;
    }

private:
    mutable std::mutex m_mutex;
    const std::unique_ptr<XcbConnection> m_connection;
};

}  // namespace

std::unique_ptr<ActiveWindow> openX11ActiveWindow() {
    auto connection = XcbConnection::open();
    if (!connection) return nullptr;
    return std::make_unique<X11ActiveWindow>(std::move(connection));
}

}  // namespace norvale::platform
