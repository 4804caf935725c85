/*
 * Opens an X connection, settles on one screen, and turns atoms and property replies into plain
 * C++ values. open() hands out an object only once it has a working connection and a valid screen,
 * so the other methods use both without a null check. atom() answers from the cache and falls back
 * on internAtoms(), the one place that fills it.
 */
#include "platform/x11/XcbConnection.h"

#include <xcb/xcb.h>

namespace norvale::platform {

std::unique_ptr<XcbConnection> XcbConnection::open(const char* displayName) {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(displayName, &screenNumber);
    if (!connection) return nullptr;
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);   // xcb hands back an error object that still needs freeing
        return nullptr;
    }
    // Walks to the screen named by the display string: ":0.1" gives screenNumber 1 and so one
    // step. `rem` counts the screens left, so a number past the end brings it to 0 and open()
    // fails.
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<XcbConnection>(new XcbConnection(connection, it.data));
}

XcbConnection::XcbConnection(xcb_connection_t* connection, xcb_screen_t* screen)
    : m_connection(connection), m_screen(screen), m_root(screen->root) {}

XcbConnection::~XcbConnection() { xcb_disconnect(m_connection); }

int XcbConnection::fileDescriptor() const { return xcb_get_file_descriptor(m_connection); }

bool XcbConnection::hasError() const { return xcb_connection_has_error(m_connection) != 0; }

void XcbConnection::flush() const { xcb_flush(m_connection); }

void XcbConnection::internAtoms(std::initializer_list<const char*> names) {
    std::vector<std::pair<std::string, xcb_intern_atom_cookie_t>> pending;
    {
        // Held while sending but not while waiting for the replies below, so a slow server does
        // not hold up lookups of cached names.
        std::lock_guard lock(m_mutex);
        for (const char* name : names) {
            if (m_atoms.count(name)) continue;
            const std::string n(name);
            pending.emplace_back(n, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(n.size()), n.c_str()));
        }
    }
    for (auto& [name, cookie] : pending) {
        auto reply = xcbReply(xcb_intern_atom_reply, m_connection, cookie);
        // A name without a reply stays out of the cache and is asked for again next time.
        if (!reply) continue;
        std::lock_guard lock(m_mutex);
        m_atoms[name] = reply->atom;
    }
}

uint32_t XcbConnection::atom(const std::string& name) {
    {
        // Released before internAtoms(), which locks the same non-recursive mutex.
        std::lock_guard lock(m_mutex);
        if (auto it = m_atoms.find(name); it != m_atoms.end()) return it->second;
    }
    internAtoms({name.c_str()});
    std::lock_guard lock(m_mutex);
    auto it = m_atoms.find(name);
    return it == m_atoms.end() ? 0 : it->second;
}

std::string XcbConnection::atomName(uint32_t atom) const {
    if (atom == XCB_ATOM_NONE) return {};
    auto reply = xcbReply(xcb_get_atom_name_reply, m_connection, xcb_get_atom_name(m_connection, atom));
    if (!reply) return {};
    // The name is not NUL-terminated, so its length is passed along.
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<size_t>(xcb_get_atom_name_name_length(reply.get())));
}

std::vector<uint32_t> XcbConnection::cardinals(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 32) return {};
    // xcb's accessors take a non-const reply though they only read it.
    auto* r = const_cast<xcb_get_property_reply_t*>(reply);
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(r));
    // The length is in bytes: 12 bytes hold 3 values.
    const int count = xcb_get_property_value_length(r) / 4;
    return std::vector<uint32_t>(values, values + count);
}

std::optional<uint32_t> XcbConnection::cardinal(const xcb_get_property_reply_t* reply) {
    const std::vector<uint32_t> values = cardinals(reply);
    if (values.empty()) return std::nullopt;
    return values.front();
}

std::string XcbConnection::bytes(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 8) return {};
    auto* r = const_cast<xcb_get_property_reply_t*>(reply);
    const auto* values = static_cast<const char*>(xcb_get_property_value(r));
    // The explicit length keeps embedded NULs, which separate the items of a list.
    return std::string(values, static_cast<size_t>(xcb_get_property_value_length(r)));
}

}  // namespace norvale::platform
