#include "platform/x11/PointerSource.h"

#include "platform/x11/X11ShareableContent.h"
#include "platform/x11/XcbConnection.h"

#include <xcb/xcb.h>

#include <mutex>

namespace norvale::platform {

namespace {

class X11PointerSource final : public PointerSource {
public:
    explicit X11PointerSource(std::unique_ptr<XcbConnection> connection) : m_connection(std::move(connection)) {}

    Point location() const override {
        std::lock_guard lock(m_mutex);
        xcb_connection_t* c = m_connection->get();
        auto reply = xcbReply(xcb_query_pointer_reply, c, xcb_query_pointer(c, m_connection->root()));
        if (!reply) return {};
        // The primary monitor may have moved since the last call: read the layout each time.
        const X11RootSpace space = readDisplayLayout(*m_connection).rootSpace;
        return space.toModel(Point{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)});
    }

private:
    mutable std::mutex m_mutex;   // one request/reply exchange at a time on the connection
    const std::unique_ptr<XcbConnection> m_connection;
};

}  // namespace

std::unique_ptr<PointerSource> openX11PointerSource() {
    auto connection = XcbConnection::open();
    if (!connection) return nullptr;
    return std::make_unique<X11PointerSource>(std::move(connection));
}

}  // namespace norvale::platform
