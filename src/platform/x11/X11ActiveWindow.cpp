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
        const std::optional<uint32_t> window = activeWindow();
        if (!window) return std::nullopt;
        // A window that closed meanwhile answers with an error, which counts as none.
        const Owner owner = ownerOf(*window);
        if (!owner.exists || owner.isUs) return std::nullopt;
        return window;
    }

    bool handBack(uint32_t window) override {
        std::lock_guard lock(m_mutex);
        if (!ourWindowHasFocus() || !exists(window)) return false;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = m_connection->atom("_NET_ACTIVE_WINDOW");
        // Source 2: a request on the user's behalf, which window managers honour without their
        // focus-stealing checks; no timestamp; our active window, if any, as the requester.
        event.data.data32[0] = 2;
        event.data.data32[1] = XCB_CURRENT_TIME;
        event.data.data32[2] = activeWindow().value_or(0);
        xcb_connection_t* c = m_connection->get();
        xcb_send_event(c, 0, m_connection->root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        m_connection->flush();
        return true;
    }

private:
    std::optional<uint32_t> activeWindow() const {
        xcb_connection_t* c = m_connection->get();
        auto active = xcbReply(xcb_get_property_reply, c,
                               xcb_get_property(c, 0, m_connection->root(), m_connection->atom("_NET_ACTIVE_WINDOW"),
                                                XCB_ATOM_WINDOW, 0, 1));
        if (!active || active->type != XCB_ATOM_WINDOW || active->format != 32 ||
            xcb_get_property_value_length(active.get()) < 4) {
            return std::nullopt;
        }
        const uint32_t window = *static_cast<const uint32_t*>(xcb_get_property_value(active.get()));
        if (window == 0) return std::nullopt;
        return window;
    }

    struct Owner {
        bool exists = false;   // the server answered for the window
        bool isUs = false;     // its _NET_WM_PID is this process
    };
    Owner ownerOf(uint32_t window) const {
        xcb_connection_t* c = m_connection->get();
        auto pid = xcbReply(xcb_get_property_reply, c,
                            xcb_get_property(c, 0, window, m_connection->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1));
        if (!pid) return {};
        return {true, XcbConnection::cardinal(pid.get()) == static_cast<uint32_t>(getpid())};
    }

    bool isOurs(uint32_t window) const { return ownerOf(window).isUs; }

    bool exists(uint32_t window) const {
        xcb_connection_t* c = m_connection->get();
        return xcbReply(xcb_get_window_attributes_reply, c, xcb_get_window_attributes(c, window)) != nullptr;
    }

    // The window manager's active window is ours, or the input focus lies in one of our windows
    // (the focus may sit on a child of the top-level that carries the process id).
    bool ourWindowHasFocus() const {
        if (const auto active = activeWindow(); active && isOurs(*active)) return true;
        xcb_connection_t* c = m_connection->get();
        auto focus = xcbReply(xcb_get_input_focus_reply, c, xcb_get_input_focus(c));
        if (!focus) return false;
        uint32_t window = focus->focus;
        for (int depth = 0; depth < 16 && window != XCB_NONE && window != XCB_INPUT_FOCUS_POINTER_ROOT &&
                            window != m_connection->root();
             ++depth) {
            if (isOurs(window)) return true;
            auto tree = xcbReply(xcb_query_tree_reply, c, xcb_query_tree(c, window));
            if (!tree) return false;
            window = tree->parent;
        }
        return false;
    }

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
