/*
 * Asks the server for a window's map state over a connection of its own. Nothing is cached, so
 * each call waits for a round trip and its answer may soon be outdated.
 */
#include "platform/x11/WindowState.h"

#include "platform/x11/XcbConnection.h"

#include <xcb/xcb.h>

namespace norvale::platform {

std::unique_ptr<WindowState> WindowState::open() {
    auto connection = XcbConnection::open();
    if (!connection) return nullptr;
    return std::unique_ptr<WindowState>(new WindowState(std::move(connection)));
}

WindowState::WindowState(std::unique_ptr<XcbConnection> connection) : m_connection(std::move(connection)) {}

WindowState::~WindowState() = default;

bool WindowState::isViewable(uint32_t window) const {
    const auto cookie = xcb_get_window_attributes(m_connection->get(), window);
    XcbReply<xcb_get_window_attributes_reply_t> reply{xcb_get_window_attributes_reply(m_connection->get(), cookie, nullptr)};
    // The reply is null when the request fails, as for a destroyed window.
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

}  // namespace norvale::platform
