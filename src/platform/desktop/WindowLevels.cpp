#include "platform/desktop/WindowLevels.h"

#include "platform/desktop/QtX11.h"
#include "platform/x11/XcbConnection.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace norvale::platform {

namespace {

uint32_t nativeId(const QWidget* w) {
    // Only widgets that already have their X window; winId() would make one.
    return w->testAttribute(Qt::WA_WState_Created) ? static_cast<uint32_t>(w->internalWinId()) : 0;
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    auto reply = xcbReply(xcb_intern_atom_reply, c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The monitors in X pixels.
std::vector<QRect> monitorRects() {
    std::vector<QRect> rects;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        const double ratio = screen->devicePixelRatio();
        rects.emplace_back(QPoint(int(g.x() * ratio), int(g.y() * ratio)), QSize(int(g.width() * ratio), int(g.height() * ratio)));
    }
    return rects;
}

bool hasFullScreenState(const xcb_get_property_reply_t* reply, xcb_atom_t fullScreen) {
    if (!reply || reply->format != 32) return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    const int count = xcb_get_property_value_length(reply) / 4;
    return std::find(atoms, atoms + count, fullScreen) != atoms + count;
}

}  // namespace

// The server's stack as the registry judges it: the root's children from the bottom, and the
// window the band of panels must lie directly above (0: the bottom of the stack).
struct WindowLevels::Band {
    std::vector<uint32_t> children;
    std::vector<bool> ignorable;   // unmapped or input-only: may lie anywhere
    uint32_t anchor = 0;
};

// Watches the root window's children on Qt's connection: a window mapped, moved in the stack or
// circulated may now lie over a panel.
class WindowLevels::Watcher : public QAbstractNativeEventFilter {
public:
    Watcher(WindowLevels& owner, xcb_connection_t* c, uint32_t root) : m_owner(owner), m_connection(c), m_root(root) {
        // Add to Qt's event mask on the root instead of replacing it: masks are per client.
        auto attrs = xcbReply(xcb_get_window_attributes_reply, c, xcb_get_window_attributes(c, root));
        const uint32_t mask = (attrs ? attrs->your_event_mask : 0) | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~Watcher() override {
        if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
    }
    xcb_connection_t* connection() const { return m_connection; }
    uint32_t root() const { return m_root; }

    // Hears when another client's window that covers a monitor enters or leaves full screen: a
    // window manager may set the state after it resized the window. Our mask on a foreign window
    // is ours alone; Qt's windows are never passed here.
    void watchState(uint32_t window) {
        if (!m_stateWatched.insert(window).second) return;
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &mask);
    }
    // Forgets windows no longer among `alive`.
    void keepStateWatches(const std::unordered_set<uint32_t>& alive) {
        std::erase_if(m_stateWatched, [&](uint32_t w) { return !alive.contains(w); });
    }
    void setStateAtom(xcb_atom_t atom) { m_stateAtom = atom; }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        uint32_t parent = 0;
        switch (event->response_type & ~0x80) {
        case XCB_MAP_NOTIFY: parent = reinterpret_cast<const xcb_map_notify_event_t*>(event)->event; break;
        case XCB_CONFIGURE_NOTIFY: parent = reinterpret_cast<const xcb_configure_notify_event_t*>(event)->event; break;
        case XCB_CIRCULATE_NOTIFY: parent = reinterpret_cast<const xcb_circulate_notify_event_t*>(event)->event; break;
        case XCB_PROPERTY_NOTIFY: {
            const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (property->atom == m_stateAtom && m_stateWatched.contains(property->window)) m_owner.scheduleRestack();
            return false;
        }
        default: return false;
        }
        // Qt may want the event too (it selects structure events on its own windows).
        if (parent == m_root) m_owner.scheduleRestack();
        return false;
    }

private:
    WindowLevels& m_owner;
    xcb_connection_t* const m_connection;
    const uint32_t m_root;
    xcb_atom_t m_stateAtom = XCB_ATOM_NONE;
    std::unordered_set<uint32_t> m_stateWatched;
};

WindowLevels& WindowLevels::shared() {
    static WindowLevels* registry = new WindowLevels();   // lives as long as the process
    return *registry;
}

WindowLevels::WindowLevels() {
    m_clock.start();
    m_checkTimer.setSingleShot(true);
    connect(&m_checkTimer, &QTimer::timeout, this, [this] {
        m_lastCheckMs = m_clock.elapsed();
        restackIfNeeded();
    });
}
WindowLevels::~WindowLevels() = default;

WindowLevels::Entry* WindowLevels::find(const QWidget* panel) {
    for (Entry& e : m_entries)
        if (e.panel == panel) return &e;
    return nullptr;
}

const WindowLevels::Entry* WindowLevels::find(const QWidget* panel) const {
    return const_cast<WindowLevels*>(this)->find(panel);
}

void WindowLevels::add(QWidget* panel, int level) {
    Q_ASSERT_X(panel && panel->isWindow(), Q_FUNC_INFO, "only top-level widgets are stacked");
    watchRoot();
    if (find(panel)) {
        setLevel(panel, level);
        return;
    }
    m_entries.push_back({panel, level, m_nextOrder++});
    connect(panel, &QObject::destroyed, this, [this, panel] {
        std::erase_if(m_entries, [panel](const Entry& e) { return e.panel.isNull() || e.panel == panel; });
    });
}

void WindowLevels::remove(QWidget* panel) {
    std::erase_if(m_entries, [panel](const Entry& e) { return e.panel.isNull() || e.panel == panel; });
    disconnect(panel, &QObject::destroyed, this, nullptr);
}

bool WindowLevels::contains(const QWidget* panel) const { return find(panel) != nullptr; }

int WindowLevels::level(const QWidget* panel) const {
    const Entry* e = find(panel);
    return e ? e->level : 0;
}

void WindowLevels::setLevel(QWidget* panel, int level) {
    Entry* e = find(panel);
    if (!e || e->level == level) return;
    e->level = level;
    e->order = m_nextOrder++;   // a panel moved to a level arrives on top of it
    if (panel->isVisible()) restack();
}

void WindowLevels::bringToFront(QWidget* panel) {
    Entry* e = find(panel);
    if (!e) return;
    e->order = m_nextOrder++;
    restack();
    // The window is mapped after the show event; look again once it is.
    scheduleRestack();
}

std::vector<QWidget*> WindowLevels::stackingOrder() const {
    std::vector<const Entry*> shown;
    for (const Entry& e : m_entries)
        if (e.panel && e.panel->isVisible()) shown.push_back(&e);
    std::sort(shown.begin(), shown.end(), [](const Entry* a, const Entry* b) {
        return a->level != b->level ? a->level < b->level : a->order < b->order;
    });
    std::vector<QWidget*> order;
    for (const Entry* e : shown) order.push_back(e->panel);
    return order;
}

void WindowLevels::watchRoot() {
    if (m_watcher) return;
    xcb_connection_t* c = qtXcbConnection();
    if (!c) return;
    m_watcher = std::make_unique<Watcher>(*this, c, qtXcbRoot());
}

void WindowLevels::scheduleRestack() {
    // Coalesces the burst of notifications one change causes into one check, and keeps checks
    // apart when another client restacks all the time.
    if (m_checkTimer.isActive()) return;
    const int64_t sinceLast = m_clock.elapsed() - m_lastCheckMs;
    m_checkTimer.start(int(std::clamp<int64_t>(kCheckIntervalMs - sinceLast, 0, kCheckIntervalMs)));
}

int64_t WindowLevels::msUntilRestackAllowed() {
    const int64_t now = m_clock.elapsed();
    while (!m_recentRestacksMs.empty() && now - m_recentRestacksMs.front() >= 1000) m_recentRestacksMs.pop_front();
    if (int(m_recentRestacksMs.size()) < kMaxRestacksPerSecond) return 0;
    return std::max<int64_t>(1, 1000 - (now - m_recentRestacksMs.front()));
}

bool WindowLevels::readBand(Band& band) {
    xcb_connection_t* c = m_watcher->connection();
    auto tree = xcbReply(xcb_query_tree_reply, c, xcb_query_tree(c, m_watcher->root()));
    if (!tree) return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    band.children.assign(children, children + count);

    std::unordered_set<uint32_t> panels, ours;
    for (const Entry& e : m_entries)
        if (e.panel)
            if (uint32_t id = nativeId(e.panel)) panels.insert(id);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (uint32_t id = nativeId(w)) ours.insert(id);

    // Every request first, then the replies: one round trip for the whole stack.
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
    std::vector<xcb_get_geometry_cookie_t> geometryCookies;
    for (uint32_t w : band.children) {
        attributeCookies.push_back(xcb_get_window_attributes(c, w));
        geometryCookies.push_back(xcb_get_geometry(c, w));
    }
    const std::vector<QRect> monitors = monitorRects();
    std::vector<uint32_t> coveringMonitor;   // normal windows as large as a monitor
    std::vector<bool> normal(band.children.size(), false);
    band.ignorable.assign(band.children.size(), true);
    for (size_t i = 0; i < band.children.size(); ++i) {
        auto attrs = xcbReply(xcb_get_window_attributes_reply, c, attributeCookies[i]);
        auto geometry = xcbReply(xcb_get_geometry_reply, c, geometryCookies[i]);
        if (!attrs || !geometry || attrs->map_state != XCB_MAP_STATE_VIEWABLE || attrs->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
            continue;
        band.ignorable[i] = false;
        if (attrs->override_redirect || panels.contains(band.children[i])) continue;
        normal[i] = true;
        const QRect rect(geometry->x, geometry->y, geometry->width, geometry->height);
        if (std::any_of(monitors.begin(), monitors.end(), [&](const QRect& m) { return rect.contains(m); }))
            coveringMonitor.push_back(band.children[i]);
    }

    // A window as large as a monitor is another program's full screen when it (or the client a
    // window manager framed in it) says so. Only such large windows are asked.
    std::unordered_set<uint32_t> fullScreen, watched;
    if (!coveringMonitor.empty()) {
        const xcb_atom_t state = internAtom(c, "_NET_WM_STATE");
        const xcb_atom_t full = internAtom(c, "_NET_WM_STATE_FULLSCREEN");
        m_watcher->setStateAtom(state);
        for (uint32_t w : coveringMonitor) {
            std::vector<uint32_t> clients{w};
            if (auto frame = xcbReply(xcb_query_tree_reply, c, xcb_query_tree(c, w))) {
                const xcb_window_t* inner = xcb_query_tree_children(frame.get());
                clients.insert(clients.end(), inner, inner + xcb_query_tree_children_length(frame.get()));
            }
            // Our own full-screen window is a normal one.
            if (std::any_of(clients.begin(), clients.end(), [&](uint32_t client) { return ours.contains(client); })) continue;
            // Watched before it is read, so a state set in between is not missed.
            std::vector<xcb_get_property_cookie_t> cookies;
            for (uint32_t client : clients) {
                m_watcher->watchState(client);
                watched.insert(client);
                cookies.push_back(xcb_get_property(c, 0, client, state, XCB_ATOM_ATOM, 0, 32));
            }
            for (xcb_get_property_cookie_t cookie : cookies)
                if (hasFullScreenState(xcbReply(xcb_get_property_reply, c, cookie).get(), full)) fullScreen.insert(w);
        }
    }

    m_watcher->keepStateWatches(watched);

    // The topmost normal window below any full-screen window of another program.
    band.anchor = 0;
    for (size_t i = 0; i < band.children.size(); ++i) {
        if (fullScreen.contains(band.children[i])) break;
        if (normal[i]) band.anchor = band.children[i];
    }
    return true;
}

void WindowLevels::restackIfNeeded() {
    if (!m_watcher) return;
    std::vector<uint32_t> wanted;
    for (QWidget* w : stackingOrder())
        if (uint32_t id = nativeId(w)) wanted.push_back(id);
    if (wanted.empty()) return;
    Band band;
    if (!readBand(band)) return;

    // From the anchor up: the wanted panels in order, with only ignorable windows between them.
    size_t i = 0;
    if (band.anchor != 0) {
        while (i < band.children.size() && band.children[i] != band.anchor) ++i;
        ++i;
    }
    size_t next = 0;
    for (; i < band.children.size() && next < wanted.size(); ++i) {
        if (band.children[i] == wanted[next])
            ++next;
        else if (!band.ignorable[i])
            break;
    }
    if (next == wanted.size()) return;

    if (const int64_t waitMs = msUntilRestackAllowed()) {
        // Over the budget: look again when a restack fits.
        if (!m_checkTimer.isActive()) m_checkTimer.start(int(waitMs));
        return;
    }
    restackOver(band.anchor);
}

void WindowLevels::restack() {
    if (!m_watcher) return;
    Band band;
    if (!readBand(band)) return;
    msUntilRestackAllowed();   // forgets restacks older than a second
    restackOver(band.anchor);
}

void WindowLevels::restackOver(uint32_t anchor) {
    xcb_connection_t* c = m_watcher->connection();
    uint32_t below = anchor;
    bool placed = false;
    for (QWidget* w : stackingOrder()) {
        const uint32_t id = nativeId(w);
        if (!id) continue;
        if (below == 0) {
            // No normal window: the band starts at the bottom of the stack.
            const uint32_t mode = XCB_STACK_MODE_BELOW;
            xcb_configure_window(c, id, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
        } else {
            const uint32_t values[] = {below, XCB_STACK_MODE_ABOVE};
            xcb_configure_window(c, id, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
        }
        below = id;
        placed = true;
    }
    if (!placed) return;
    xcb_flush(c);
    ++m_restackCount;
    m_recentRestacksMs.push_back(m_clock.elapsed());
}

}  // namespace norvale::platform
