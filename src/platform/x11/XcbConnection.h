#pragma once
// A connection to the X server with the handful of conveniences every X11 user in src/platform
// needs: the default screen's root, interned atoms (cached), and property decoding. Replies are
// malloc'ed by xcb and owned through XcbReply; send every request first, then collect, so a
// batch costs one round trip.
//
// Thread-safety: xcb itself is thread-safe; the atom cache is guarded. One owner per
// connection is still the rule (a catalogue fetch, a stream, a watcher each open their own).

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;
struct xcb_screen_t;
struct xcb_get_property_reply_t;

namespace norvale::platform {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// Owns one xcb reply (or error), which xcb allocates with malloc.
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// Collects the reply to `cookie` with xcb's `..._reply` function `fn`. An error (a window that
// closed meanwhile, say) is freed here: left to xcb it would queue as an event on a connection
// that may never read its events. Null on error.
template <class Reply, class Connection, class Cookie, class Error>
XcbReply<Reply> xcbReply(Reply* (*fn)(Connection*, Cookie, Error**), Connection* connection, Cookie cookie) {
    Error* error = nullptr;
    XcbReply<Reply> reply{fn(connection, cookie, &error)};
    std::free(error);
    return reply;
}

class XcbConnection {
public:
    // Connects to `displayName` (null: $DISPLAY). Null when no X server answers.
    static std::unique_ptr<XcbConnection> open(const char* displayName = nullptr);
    ~XcbConnection();
    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;

    xcb_connection_t* get() const { return m_connection; }
    xcb_screen_t* screen() const { return m_screen; }   // not owned; lives with the connection
    uint32_t root() const { return m_root; }
    int fileDescriptor() const;
    // True once the connection broke (the server went away); every request then fails.
    bool hasError() const;
    void flush() const;

    // Interns every name in one round trip; names already known cost nothing.
    void internAtoms(std::initializer_list<const char*> names);
    // The atom for `name`, interned on first use; 0 when the server could not be asked.
    uint32_t atom(const std::string& name);
    // The name of an atom, or empty text.
    std::string atomName(uint32_t atom) const;

    // Property decoding helpers; a null reply or one of another format gives nothing.
    static std::vector<uint32_t> cardinals(const xcb_get_property_reply_t* reply);
    static std::optional<uint32_t> cardinal(const xcb_get_property_reply_t* reply);
    // The bytes of an 8-bit property (UTF-8 or Latin-1 text, or NUL-separated lists).
    static std::string bytes(const xcb_get_property_reply_t* reply);

private:
    XcbConnection(xcb_connection_t* connection, xcb_screen_t* screen);

    xcb_connection_t* const m_connection;
    xcb_screen_t* const m_screen;
    const uint32_t m_root;
    mutable std::mutex m_mutex;
    std::map<std::string, uint32_t> m_atoms;   // guarded by m_mutex
};

}  // namespace norvale::platform
