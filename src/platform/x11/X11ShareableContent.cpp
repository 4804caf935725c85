/*
 * Takes a snapshot of an X server's monitors, windows and their applications, and can watch the
 * server for changes to them. A snapshot sends the requests for all listed windows before it reads
 * the first window's replies, so the waiting hardly grows with the number of windows. Snapshots
 * share one connection, opened on first use and replaced once it has broken; a watch opens its
 * own, so its events don't mix with those replies. A watch reports only what kind of change
 * happened, and the caller then takes a new snapshot to learn the details.
 */
#include "platform/x11/X11ShareableContent.h"

#include "platform/core/Logger.h"
#include "platform/core/SerialQueue.h"
#include "platform/x11/XcbConnection.h"

#include <QSocketNotifier>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <set>

namespace norvale::platform {

namespace {

// The protocol counts property lengths in 32-bit words, so at most 65536 words, or 256 KiB, of a
// property are read. A longer value arrives cut off at that point.
constexpr uint32_t kMaxPropertyWords = 1 << 16;

using PropertyCookie = xcb_get_property_cookie_t;
using PropertyReply = XcbReply<xcb_get_property_reply_t>;

// Only sends the request; collect() must later be given the cookie. A property of another type
// than the one asked for comes back without a value, while XCB_ATOM_ANY accepts whatever type is
// stored.
PropertyCookie requestProperty(XcbConnection& c, uint32_t window, uint32_t property, uint32_t type = XCB_ATOM_ANY) {
    return xcb_get_property(c.get(), 0, window, property, type, 0, kMaxPropertyWords);
}

// Waits until the reply to this request has arrived. A cookie can be collected once only.
PropertyReply collect(XcbConnection& c, PropertyCookie cookie) {
    return xcbReply(xcb_get_property_reply, c.get(), cookie);
}

// WM_CLASS holds "instance\0class\0".
std::pair<QString, QString> splitWmClass(const std::string& raw) {
    // For "edit\0Edit\0", firstEnd is 4, the rest from position 5 is "Edit\0", and cutting it at
    // its own terminator leaves "Edit". Without any terminator the whole value becomes the
    // instance and the class stays empty.
    const size_t firstEnd = raw.find('\0');
    const std::string instance = raw.substr(0, firstEnd);
    std::string klass;
    if (firstEnd != std::string::npos) {
        klass = raw.substr(firstEnd + 1);
        if (const size_t end = klass.find('\0'); end != std::string::npos) klass.resize(end);
    }
    return {QString::fromLocal8Bit(instance.c_str()), QString::fromLocal8Bit(klass.c_str())};
}

// Anything but a normal window or a dialog lies above or below the ordinary window layer.
int32_t layerOf(XcbConnection& c, const std::vector<uint32_t>& types) {
    // A window that names no type counts as ordinary. Otherwise the first type alone decides,
    // because the list runs from most to least preferred: a utility window that names normal as
    // its second choice still gets kOtherWindowLayer.
    if (types.empty()) return 0;
    const uint32_t normal = c.atom("_NET_WM_WINDOW_TYPE_NORMAL");
    const uint32_t dialog = c.atom("_NET_WM_WINDOW_TYPE_DIALOG");
    return (types.front() == normal || types.front() == dialog) ? 0 : kOtherWindowLayer;
}

// The outstanding requests for one window: requestWindow() fills it and collectWindow() uses up
// each cookie once. A request added here needs its line in both.
struct WindowRequests {
    uint32_t window;
    PropertyCookie netName, name, pid, wmClass, type, extents, desktop, state, gtkAppId;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_window_attributes_cookie_t attributes;
};

// Sends twelve requests and reads none of their replies. The window may close at any moment; that
// shows only in collectWindow(), as missing replies.
WindowRequests requestWindow(XcbConnection& c, uint32_t w) {
    WindowRequests r;
    r.window = w;
    r.netName = requestProperty(c, w, c.atom("_NET_WM_NAME"), c.atom("UTF8_STRING"));
    // No type is given because old-style titles are stored in more than one text type.
    r.name = requestProperty(c, w, XCB_ATOM_WM_NAME);
    r.pid = requestProperty(c, w, c.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    r.wmClass = requestProperty(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    r.type = requestProperty(c, w, c.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM);
    r.extents = requestProperty(c, w, c.atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL);
    r.desktop = requestProperty(c, w, c.atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL);
    r.state = requestProperty(c, w, c.atom("_NET_WM_STATE"), XCB_ATOM_ATOM);
    r.gtkAppId = requestProperty(c, w, c.atom("_GTK_APPLICATION_ID"), c.atom("UTF8_STRING"));
    r.geometry = xcb_get_geometry(c.get(), w);
    // The geometry reply gives a position relative to the parent, which is often the window
    // manager's frame. Translating the window's own corner (0, 0) gives its place on the root
    // window instead.
    r.origin = xcb_translate_coordinates(c.get(), w, c.root(), 0, 0);
    r.attributes = xcb_get_window_attributes(c.get(), w);
    return r;
}

// None for a window that closed meanwhile or is the desktop's background.
std::optional<ShareableWindow> collectWindow(XcbConnection& c, const WindowRequests& r,
                                             std::optional<uint32_t> currentDesktop) {
    // Collect every reply, even for a window we skip, so none is left queued.
    const PropertyReply netName = collect(c, r.netName);
    const PropertyReply name = collect(c, r.name);
    const PropertyReply pid = collect(c, r.pid);
    const PropertyReply wmClass = collect(c, r.wmClass);
    const PropertyReply type = collect(c, r.type);
    const PropertyReply extents = collect(c, r.extents);
    const PropertyReply windowDesktop = collect(c, r.desktop);
    const PropertyReply state = collect(c, r.state);
    const PropertyReply gtkAppId = collect(c, r.gtkAppId);
    auto geometry = xcbReply(xcb_get_geometry_reply, c.get(), r.geometry);
    auto origin = xcbReply(xcb_translate_coordinates_reply, c.get(), r.origin);
    auto attributes = xcbReply(xcb_get_window_attributes_reply, c.get(), r.attributes);
    // A living window may lack any of the properties, but it has a geometry, a position and
    // attributes. These three therefore tell whether it still exists.
    if (!geometry || !origin || !attributes) return std::nullopt;

    const std::vector<uint32_t> types = XcbConnection::cardinals(type.get());
    if (!types.empty() && types.front() == c.atom("_NET_WM_WINDOW_TYPE_DESKTOP")) return std::nullopt;
    const uint32_t hiddenState = c.atom("_NET_WM_STATE_HIDDEN");

    ShareableWindow window;
    window.windowID = r.window;
    // An absent property still yields a reply, with format 0, so the format has to be tested as
    // well as the pointer. In that case the older WM_NAME is used and read as Latin-1.
    if (netName && netName->format == 8) {
        window.title = QString::fromStdString(XcbConnection::bytes(netName.get()));
    } else if (name && name->format == 8) {
        window.title = QString::fromLatin1(XcbConnection::bytes(name.get()));
    }
    const std::optional<uint32_t> processID = XcbConnection::cardinal(pid.get());
    const auto [instance, klass] = splitWmClass(XcbConnection::bytes(wmClass.get()));
    // A window that gives neither a process nor a class is listed without an owner.
    if (processID || !klass.isEmpty() || !instance.isEmpty()) {
        ShareableApplication app;
        // 0 stands for an unknown process. A window with only the class "Edit" gets process 0 and
        // "Edit" as both name and identifier, so all such windows count as one application.
        app.processID = processID ? static_cast<int32_t>(*processID) : 0;
        app.applicationName = klass.isEmpty() ? instance : klass;
        const QString appId = QString::fromStdString(XcbConnection::bytes(gtkAppId.get()));
        app.bundleIdentifier = appId.isEmpty() ? app.applicationName : appId;
        window.owningApplication = app;
    }
    std::vector<uint32_t> frameExtents = XcbConnection::cardinals(extents.get());   // left, right, top, bottom
    // A missing or short list counts as no frame at all, which keeps the four indexes below valid.
    if (frameExtents.size() < 4) frameExtents.assign(4, 0);
    // Grows the client area to include its frame. With the client at (105, 130), size 800 by 600
    // and extents 5, 5, 30, 5, the result is (100, 100), 810 by 635. The position is made a double
    // before the subtraction because the extents are unsigned: 2 minus 5 must give -3, not wrap
    // around.
    window.frame = {double(origin->dst_x) - frameExtents[0], double(origin->dst_y) - frameExtents[2],
                    double(geometry->width) + frameExtents[0] + frameExtents[1],
                    double(geometry->height) + frameExtents[2] + frameExtents[3]};
    window.windowLayer = layerOf(c, types);
    window.desktop = XcbConnection::cardinal(windowDesktop.get());
    const std::vector<uint32_t> states = XcbConnection::cardinals(state.get());
    const bool hidden = std::find(states.begin(), states.end(), hiddenState) != states.end();
    // In doubt the window counts as present: when it names no desktop, is on all of them, or the
    // current desktop is unknown.
    const bool onCurrentDesktop = !window.desktop || *window.desktop == kAllDesktops || !currentDesktop ||
                                  *window.desktop == *currentDesktop;
    // Being mapped isn't enough, since a window manager may keep minimised windows, or those of
    // other desktops, mapped.
    window.isOnScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !hidden && onCurrentDesktop;
    return window;
}

}  // namespace

// Reads the monitors in two passes: the first asks for every name, the second collects them, so
// the names together cost about one round trip. The result holds at least one display, and one is
// marked primary.
DisplayLayout readDisplayLayout(XcbConnection& c) {
    DisplayLayout layout;
    // The 1 asks for active monitors only. A server that doesn't know this request gives no reply,
    // which leads to the root window below.
    auto monitorsCookie = xcb_randr_get_monitors(c.get(), c.root(), 1);
    auto monitors = xcbReply(xcb_randr_get_monitors_reply, c.get(), monitorsCookie);
    if (monitors) {
        std::vector<std::pair<ShareableDisplay, xcb_get_atom_name_cookie_t>> pending;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
            const xcb_randr_monitor_info_t* m = it.data;
            ShareableDisplay d;
            // The id is the atom of the monitor's name, which x11MonitorName() turns back into
            // text.
            d.displayID = m->name;
            d.frame = {double(m->x), double(m->y), double(m->width), double(m->height)};
            d.isPrimary = m->primary != 0;
            pending.emplace_back(d, xcb_get_atom_name(c.get(), m->name));
        }
        for (auto& [display, cookie] : pending) {
            auto name = xcbReply(xcb_get_atom_name_reply, c.get(), cookie);
            // A display whose name can't be read is still listed, just without a name.
            if (name) {
                display.name = QString::fromUtf8(xcb_get_atom_name_name(name.get()),
                                                 xcb_get_atom_name_name_length(name.get()));
            }
            layout.displays.push_back(display);
        }
    }
    if (layout.displays.empty()) {
        // A server without RandR monitors: the root window is the one display.
        const xcb_screen_t* s = c.screen();
        ShareableDisplay d;
        // There is no monitor atom here, so the root window's id takes its place.
        d.displayID = c.root();
        d.frame = {0, 0, double(s->width_in_pixels), double(s->height_in_pixels)};
        d.isPrimary = true;
        layout.displays.push_back(d);
    }
    // The list can't be empty any more, so begin() below points at a real display. If several are
    // marked primary, the first one is used.
    auto primary = std::find_if(layout.displays.begin(), layout.displays.end(),
                                [](const ShareableDisplay& d) { return d.isPrimary; });
    if (primary == layout.displays.end()) {
        // No monitor is marked primary: the first one stands in, as the desktop treats it.
        primary = layout.displays.begin();
        primary->isPrimary = true;
    }
    // Must follow the choice above, as it copies the frame of whichever display was picked.
    layout.rootSpace.primaryFrame = primary->frame;
    return layout;
}

// Uses a connection of its own that is kept between calls and replaced after it breaks. An absent
// result means either that no server could be reached or that the id has no name.
std::optional<QString> x11MonitorName(uint32_t displayID) {
    static std::mutex mutex;
    static std::unique_ptr<XcbConnection> connection;
    // Held until the name has been read, so callers on several threads take turns on the one
    // connection.
    std::lock_guard lock(mutex);
    if (connection && connection->hasError()) connection.reset();
    if (!connection) connection = XcbConnection::open();
    if (!connection) return std::nullopt;
    const std::string name = connection->atomName(displayID);
    if (name.empty()) return std::nullopt;
    return QString::fromStdString(name);
}

X11ShareableContent::X11ShareableContent() = default;
X11ShareableContent::~X11ShareableContent() = default;

// Opens the connection when needed and keeps ownership of it. The pointer is valid only until a
// later call finds the connection broken and replaces it, so fetch it anew for each operation and
// don't store it.
XcbConnection* X11ShareableContent::connection() {
    std::lock_guard lock(m_mutex);
    if (m_connection && m_connection->hasError()) m_connection.reset();   // the server restarted
    if (!m_connection) {
        m_connection = XcbConnection::open();
        if (m_connection) {
            // Atom numbers hold for one run of the server, so every new connection looks them up
            // again.
            m_connection->internAtoms({"_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING", "_NET_CURRENT_DESKTOP",
                                       "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_PID", "_NET_WM_WINDOW_TYPE",
                                       "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG",
                                       "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_FRAME_EXTENTS", "_NET_WM_DESKTOP",
                                       "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_GTK_APPLICATION_ID"});
        }
    }
    return m_connection.get();
}

DisplayLayout X11ShareableContent::displayLayout() {
    XcbConnection* c = connection();
    // No server gives a default layout rather than an error.
    if (!c) return {};
    return readDisplayLayout(*c);
}

Expected<ShareableContent, ContentError> X11ShareableContent::shareableContent() {
    XcbConnection* cp = connection();
    if (!cp) return unexpected(ContentError{ContentError::Code::failed, QStringLiteral("Couldn’t connect to the X server.")});
    XcbConnection& c = *cp;

    const uint32_t root = c.root();
    // These three are sent before the layout is read, so their replies can arrive during that
    // wait.
    const PropertyCookie clientsCookie = requestProperty(c, root, c.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    const PropertyCookie stackingCookie = requestProperty(c, root, c.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    const PropertyCookie desktopCookie = requestProperty(c, root, c.atom("_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL);

    ShareableContent content;
    content.layout = readDisplayLayout(c);
    const PropertyReply clients = collect(c, clientsCookie);
    const PropertyReply stacking = collect(c, stackingCookie);
    const PropertyReply desktop = collect(c, desktopCookie);
    // On a broken connection the replies are simply missing, which would otherwise pass for a
    // desktop without windows.
    if (c.hasError()) {
        return unexpected(ContentError{ContentError::Code::failed, QStringLiteral("The connection to the X server broke.")});
    }
    content.currentDesktop = XcbConnection::cardinal(desktop.get());

    std::vector<WindowRequests> requests;
    // All requests go out before the loop below reads anything: 30 windows put 360 requests on
    // their way at once.
    for (uint32_t w : XcbConnection::cardinals(clients.get())) requests.push_back(requestWindow(c, w));

    std::set<std::pair<int32_t, QString>> seenApplications;
    for (const WindowRequests& r : requests) {
        std::optional<ShareableWindow> window = collectWindow(c, r, content.currentDesktop);
        if (!window) continue;
        // insert() reports true only for a pair not seen before, so an application with several
        // windows is listed once. Two processes with the same identifier remain two entries.
        if (const auto& app = window->owningApplication;
            app && seenApplications.insert({app->processID, app->bundleIdentifier}).second)
            content.applications.push_back(*app);
        // The window is moved away only after its application has been copied out of it.
        content.windows.push_back(std::move(*window));
    }

    // The stacking list runs bottom to top; the order wanted is front to back.
    std::vector<uint32_t> stack = XcbConnection::cardinals(stacking.get());
    // Ids without a listed window, such as the desktop's background, are passed over, as are
    // windows that aren't on screen. A stacking list of 3, 7, 9 with 7 minimised gives 9, 3.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        auto window = std::find_if(content.windows.begin(), content.windows.end(),
                                   [&](const ShareableWindow& w) { return w.windowID == *it; });
        if (window != content.windows.end() && window->isOnScreen) content.onScreenOrder.push_back(*it);
    }
    return content;
}

// Looks at one window without consulting the client list. The result is absent without a server,
// for a closed window and for the desktop's background.
std::optional<ShareableWindow> X11ShareableContent::window(uint32_t windowID) {
    XcbConnection* cp = connection();
    if (!cp) return std::nullopt;
    XcbConnection& c = *cp;
    // Needed to tell whether the window is on screen, which depends on the current desktop.
    const PropertyCookie desktopCookie = requestProperty(c, c.root(), c.atom("_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL);
    const WindowRequests r = requestWindow(c, windowID);
    const PropertyReply desktop = collect(c, desktopCookie);
    return collectWindow(c, r, XcbConnection::cardinal(desktop.get()));
}

namespace {

// Reads root-window property changes and RandR notifications on the GUI thread.
class X11ContentWatch final : public ContentWatch {
public:
    // Create it on the GUI thread: the notifier belongs to the thread that makes it, and
    // readEvents() asserts the main thread.
    X11ContentWatch(std::unique_ptr<XcbConnection> connection, std::function<void(ContentChange)> onChange)
        : m_connection(std::move(connection)), m_onChange(std::move(onChange)) {
        XcbConnection& c = *m_connection;
        c.internAtoms({"_NET_CLIENT_LIST", "_NET_CURRENT_DESKTOP"});
        m_clientList = c.atom("_NET_CLIENT_LIST");
        m_currentDesktop = c.atom("_NET_CURRENT_DESKTOP");
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // Event masks are kept per client, so this one doesn't disturb what others have selected
        // on the root window.
        xcb_change_window_attributes(c.get(), c.root(), XCB_CW_EVENT_MASK, &mask);
        if (const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c.get(), &xcb_randr_id);
            randr && randr->present) {
            // The server assigns extension event numbers at run time, so they are compared
            // relative to this base.
            m_randrFirstEvent = randr->first_event;
            xcb_randr_select_input(c.get(), c.root(),
                                   XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                       XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
        }
        // The requests above may still sit in the output buffer, and no later request would push
        // them out: without this the server might never send an event.
        c.flush();
        m_notifier = std::make_unique<QSocketNotifier>(c.fileDescriptor(), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readEvents(); });
    }

private:
    // Empties the whole queue on each activation, because events already read from the socket
    // wouldn't wake the notifier again. The loop goes on after each call of m_onChange, so the
    // handler must not destroy the watch.
    void readEvents() {
        NORVALE_ASSERT_MAIN_THREAD();
        xcb_connection_t* c = m_connection->get();
        while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
            // The top bit marks events sent by another client. Masking it makes 0x9c count as 28,
            // a property change, like the server's own.
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_PROPERTY_NOTIFY) {
                const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
                // Every matching event is reported separately, so a burst of changes calls the
                // handler as often. Other root properties are ignored.
                if (e->atom == m_clientList) m_onChange(ContentChange::windowsChanged);
                else if (e->atom == m_currentDesktop) m_onChange(ContentChange::desktopChanged);
            } else if (m_randrFirstEvent && (type == m_randrFirstEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                                             type == m_randrFirstEvent + XCB_RANDR_NOTIFY)) {
                m_onChange(ContentChange::screenChanged);
            }
        }
        // Checked after the queued events have been handed on. A closed socket stays readable, so
        // an enabled notifier would fire without end.
        if (m_connection->hasError()) {
            // The server went away; nothing more will come.
            m_notifier->setEnabled(false);
        }
    }
    std::unique_ptr<XcbConnection> m_connection;
    std::function<void(ContentChange)> m_onChange;
    // Declared after the connection so that it is destroyed first, while the file descriptor it
    // watches is still open.
    std::unique_ptr<QSocketNotifier> m_notifier;
    uint32_t m_clientList = 0;
    uint32_t m_currentDesktop = 0;
    // 0 means RandR is absent; extension events are numbered from 64, so it can't be a real base.
    // With a base of 89, screen changes arrive as 89 and the other notifications as 90.
    uint8_t m_randrFirstEvent = 0;
};

}  // namespace

// The result is never null: without a server the caller gets a plain ContentWatch, and onChange is
// dropped without being called.
std::unique_ptr<ContentWatch> X11ShareableContent::watch(std::function<void(ContentChange)> onChange) {
    auto connection = XcbConnection::open();
    if (!connection) {
        logError(lcSources(), QStringLiteral("Couldn’t watch the screen for changes: no X server"));
        return std::make_unique<ContentWatch>();
    }
    return std::make_unique<X11ContentWatch>(std::move(connection), std::move(onChange));
}

}  // namespace norvale::platform
