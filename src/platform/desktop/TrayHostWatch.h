#pragma once
// Tells whether a system tray is there to host our status icon, and when one comes or goes.
// An XEmbed tray owns the screen's _NET_SYSTEM_TRAY_S<n> selection; the watch asks XFixes to
// report every change of that selection's owner (a new owner, the owner's window destroyed or
// its client gone) on Qt's X connection. A tray that Qt reaches over D-Bus (StatusNotifierItem)
// while no XEmbed tray runs counts as found for the watch's whole life. GUI thread only.

#include <QObject>

#include <cstdint>
#include <memory>

namespace norvale::platform {

class TrayHostWatch final : public QObject {
    Q_OBJECT
public:
    explicit TrayHostWatch(QObject* parent = nullptr);
    ~TrayHostWatch() override;

    bool hasTrayHost() const { return m_hasTrayHost; }
    // The window owning the tray selection, or 0.
    uint32_t selectionOwner() const { return m_owner; }

signals:
    void trayHostChanged(bool hasTrayHost);

private:
    class Filter;
    void ownerChanged(uint32_t owner);

    std::unique_ptr<Filter> m_filter;   // null without an X server
    uint32_t m_owner = 0;
    bool m_hasOtherTray = false;   // Qt found a tray without an XEmbed owner at the start
    bool m_hasTrayHost = false;
};

}  // namespace norvale::platform
