/*
 * Reads the desktop numbers that the window manager publishes and asks it to change them, over one
 * owned connection. The constructor interns the atoms that the other methods look up. Reads wait
 * for a reply, while moveWindow() only sends, so windowDesktop() straight after it may still give
 * the old number.
 */
#include "platform/x11/X11Desktop.h"

#include "platform/x11/XcbConnection.h"

#include <xcb/xcb.h>

#include <cstring>

namespace norvale::platform {

X11Desktop::X11Desktop(std::unique_ptr<XcbConnection> connection) : m_connection(std::move(connection)) {
    m_connection->internAtoms({"_NET_CURRENT_DESKTOP", "_NET_WM_DESKTOP"});
}

X11Desktop::~X11Desktop() = default;

std::unique_ptr<X11Desktop> X11Desktop::open(const char* displayName) {
    auto connection = XcbConnection::open(displayName);
    if (!connection) return nullptr;
    return std::unique_ptr<X11Desktop>(new X11Desktop(std::move(connection)));
}

std::optional<uint32_t> X11Desktop::currentDesktop() const {
    xcb_connection_t* c = m_connection->get();
    // Offset 0 and length 1 count 4-byte units: one 32-bit number is asked for.
    auto cookie = xcb_get_property(c, 0, m_connection->root(), m_connection->atom("_NET_CURRENT_DESKTOP"),
                                   XCB_ATOM_CARDINAL, 0, 1);
    auto reply = xcbReply(xcb_get_property_reply, c, cookie);
    return XcbConnection::cardinal(reply.get());
}

std::optional<uint32_t> X11Desktop::windowDesktop(uint32_t window) const {
    xcb_connection_t* c = m_connection->get();
    auto cookie = xcb_get_property(c, 0, window, m_connection->atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 0, 1);
    auto reply = xcbReply(xcb_get_property_reply, c, cookie);
    return XcbConnection::cardinal(reply.get());
}

bool X11Desktop::isOnCurrentDesktop(uint32_t window) const {
    const auto desktop = windowDesktop(window);
    // Settled without a second request. Otherwise a window on desktop 2 counts as shown while 2 is
    // current, not while 0 is, and an unknown current desktop counts as a match.
    if (!desktop || *desktop == kAllDesktops) return true;
    const auto current = currentDesktop();
    return !current || *current == *desktop;
}

void X11Desktop::moveWindow(uint32_t window, uint32_t desktop) const {
    xcb_client_message_event_t event;
    // The event is sent as raw bytes, so the unused data words must be zero.
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = m_connection->atom("_NET_WM_DESKTOP");
    event.data.data32[0] = desktop;
    event.data.data32[1] = 1;   // source: a normal application
    // Sent to the root, where the window manager listens; event.window names the window to move.
    xcb_send_event(m_connection->get(), 0, m_connection->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
    // Without this the request could wait in the output buffer, as no reply is read here.
    m_connection->flush();
}

}  // namespace norvale::platform
