#pragma once
// The one registry that stacks our floating panels. Every panel has a level; among the panels
// that are shown, a higher level always lies above a lower one, panels of one level lie in the
// order they were last shown or brought forward, and all of them lie above every other window
// on the X server (the window manager's windows included). Qt's own popups (menus, tool tips)
// stay above the panels so a panel's menu is never hidden under it.
//
// The registry restacks the X windows itself (ConfigureWindow with a sibling, one request per
// panel) when a panel shows, changes level or is brought forward, and again whenever another
// window is mapped or restacked over a panel (it watches the root window's children). GUI
// thread only. Without an X server the order is kept and nothing is restacked.
//
// Use: a `FloatingPanel` registers itself; for any other top-level widget call `add(widget,
// level)` before showing it and `remove(widget)` before destroying it. Change a level with
// `setLevel` (e.g. lifting the control bar above the picker overlays while picking).

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <vector>

class QWidget;

namespace norvale::platform {

// The levels our panels use, lowest first.
namespace WindowLevel {
inline constexpr int outline = 2;             // the recording outline
inline constexpr int bubble = 3;              // the camera bubble
inline constexpr int statusPanel = 24;        // the status item's panel while no tray runs
inline constexpr int controlBar = 25;         // the control bar
inline constexpr int countdown = 26;          // the countdown before a take
inline constexpr int pickerOverlay = 1000;    // the source picker's overlays
inline constexpr int abovePickerOverlay = 1001;   // the source list, bar and bubble while picking
}  // namespace WindowLevel

class WindowLevels : public QObject {
    Q_OBJECT
public:
    // The process's registry, made on first use on the GUI thread.
    static WindowLevels& shared();
    ~WindowLevels() override;

    // Registers a top-level widget at `level`; adding one again only changes its level.
    // The registry does not own it; a destroyed widget leaves the registry by itself.
    void add(QWidget* panel, int level);
    void remove(QWidget* panel);
    bool contains(const QWidget* panel) const;
    // The level of a registered panel, or 0.
    int level(const QWidget* panel) const;
    void setLevel(QWidget* panel, int level);
    // Puts the panel above the others of its level (called when a panel is shown).
    void bringToFront(QWidget* panel);

    // The shown panels from bottom to top, as the registry wants them stacked.
    std::vector<QWidget*> stackingOrder() const;
    // Restacks the shown panels now when the server's order differs from the wanted one.
    void restackIfNeeded();
    // Restacks the shown panels now, unconditionally.
    void restack();

private:
    WindowLevels();
    struct Entry {
        QPointer<QWidget> panel;
        int level = 0;
        uint64_t order = 0;   // when it was last brought forward; larger lies higher in its level
    };
    Entry* find(const QWidget* panel);
    const Entry* find(const QWidget* panel) const;
    void scheduleRestack();
    void watchRoot();

    class Watcher;
    std::vector<Entry> m_entries;
    uint64_t m_nextOrder = 1;
    bool m_restackPending = false;
    std::unique_ptr<Watcher> m_watcher;   // null without an X server
};

}  // namespace norvale::platform
