#include "platform/desktop/WindowLevels.h"

#include "platform/desktop/QtX11.h"
#include "platform/x11/XcbConnection.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace norvale::platform {

namespace {

bool isQtPopup(const QWidget* w) {
    const Qt::WindowType type = w->windowType();
    return type == Qt::Popup || type == Qt::ToolTip;
}

uint32_t nativeId(const QWidget* w) {
    // Only widgets that already have their X window; winId() would make one.
    return w->testAttribute(Qt::WA_WState_Created) ? static_cast<uint32_t>(w->internalWinId()) : 0;
}

}  // namespace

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

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        uint32_t parent = 0;
        switch (event->response_type & ~0x80) {
        case XCB_MAP_NOTIFY: parent = reinterpret_cast<const xcb_map_notify_event_t*>(event)->event; break;
        case XCB_CONFIGURE_NOTIFY: parent = reinterpret_cast<const xcb_configure_notify_event_t*>(event)->event; break;
        case XCB_CIRCULATE_NOTIFY: parent = reinterpret_cast<const xcb_circulate_notify_event_t*>(event)->event; break;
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
};

WindowLevels& WindowLevels::shared() {
    static WindowLevels* registry = new WindowLevels();   // lives as long as the process
    return *registry;
}

WindowLevels::WindowLevels() = default;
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
    // Coalesces the burst of notifications one restack causes into one check.
    if (m_restackPending) return;
    m_restackPending = true;
    QMetaObject::invokeMethod(this, [this] {
        m_restackPending = false;
        restackIfNeeded();
    }, Qt::QueuedConnection);
}

void WindowLevels::restackIfNeeded() {
    if (!m_watcher) return;
    std::vector<uint32_t> wanted;
    for (QWidget* w : stackingOrder())
        if (uint32_t id = nativeId(w)) wanted.push_back(id);
    if (wanted.empty()) return;

    xcb_connection_t* c = m_watcher->connection();
    auto tree = xcbReply(xcb_query_tree_reply, c, xcb_query_tree(c, m_watcher->root()));
    if (!tree) return;
    std::unordered_set<uint32_t> popups;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (isQtPopup(w))
            if (uint32_t id = nativeId(w)) popups.insert(id);

    // From the bottom: after the first wanted panel only the wanted ones may follow, in order
    // (Qt's popups aside).
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    size_t next = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t w = children[i];
        if (next < wanted.size() && w == wanted[next]) {
            ++next;
        } else if (next > 0 && !popups.contains(w)) {
            restack();
            return;
        }
    }
    if (next != wanted.size()) restack();
}

void WindowLevels::restack() {
    if (!m_watcher) return;
    xcb_connection_t* c = m_watcher->connection();
    uint32_t below = 0;
    auto raise = [&](uint32_t window) {
        if (below == 0) {
            const uint32_t mode = XCB_STACK_MODE_ABOVE;
            xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
        } else {
            const uint32_t values[] = {below, XCB_STACK_MODE_ABOVE};
            xcb_configure_window(c, window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
        }
        below = window;
    };
    for (QWidget* w : stackingOrder())
        if (uint32_t id = nativeId(w)) raise(id);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (isQtPopup(w) && w->isVisible())
            if (uint32_t id = nativeId(w)) raise(id);
    xcb_flush(c);
}

}  // namespace norvale::platform
