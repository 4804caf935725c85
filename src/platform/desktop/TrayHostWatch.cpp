#include "platform/desktop/TrayHostWatch.h"

#include "platform/desktop/QtX11.h"
#include "platform/x11/XcbConnection.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QSystemTrayIcon>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <string>

namespace norvale::platform {

class TrayHostWatch::Filter final : public QAbstractNativeEventFilter {
public:
    Filter(TrayHostWatch& owner, xcb_connection_t* c, uint32_t root, uint32_t selection, uint8_t firstEvent)
        : m_owner(owner), m_selection(selection), m_firstEvent(firstEvent) {
        xcb_xfixes_select_selection_input(c, root, selection,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        xcb_flush(c);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~Filter() override {
        if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & ~0x80) != m_firstEvent + XCB_XFIXES_SELECTION_NOTIFY) return false;
        const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
        if (notify->selection != m_selection) return false;
        // A destroyed window or a closed client leaves the selection without an owner.
        m_owner.ownerChanged(notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER ? notify->owner : 0);
        return false;   // Qt may follow selections of its own through the same events
    }

private:
    TrayHostWatch& m_owner;
    const uint32_t m_selection;
    const uint8_t m_firstEvent;
};

TrayHostWatch::TrayHostWatch(QObject* parent) : QObject(parent) {
    xcb_connection_t* c = qtXcbConnection();
    if (c) {
        const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(qtXcbScreenNumber());
        auto atom = xcbReply(xcb_intern_atom_reply, c, xcb_intern_atom(c, 0, name.size(), name.c_str()));
        const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
        auto version = fixes && fixes->present
                           ? xcbReply(xcb_xfixes_query_version_reply, c, xcb_xfixes_query_version(c, 5, 0))
                           : XcbReply<xcb_xfixes_query_version_reply_t>{};
        if (atom && version) {
            // Watch first, then read the owner: a change in between is reported, not lost.
            m_filter = std::make_unique<Filter>(*this, c, qtXcbRoot(), atom->atom, fixes->first_event);
            auto owner = xcbReply(xcb_get_selection_owner_reply, c, xcb_get_selection_owner(c, atom->atom));
            m_owner = owner ? owner->owner : 0;
        }
    }
    // Qt's answer without an XEmbed owner means a tray over D-Bus. Asked once: Qt's own view of
    // the XEmbed tray may lag behind the selection events this watch follows.
    m_hasOtherTray = m_owner == 0 && QSystemTrayIcon::isSystemTrayAvailable();
    m_hasTrayHost = m_owner != 0 || m_hasOtherTray;
}

TrayHostWatch::~TrayHostWatch() = default;

void TrayHostWatch::ownerChanged(uint32_t owner) {
    m_owner = owner;
    const bool has = owner != 0 || m_hasOtherTray;
    if (has == m_hasTrayHost) return;
    m_hasTrayHost = has;
    emit trayHostChanged(has);
}

}  // namespace norvale::platform
