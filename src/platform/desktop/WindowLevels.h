#pragma once
// The one registry that stacks our floating panels. Every panel has a level; among the panels
// that are shown, a higher level always lies above a lower one, and panels of one level lie in
// the order they were last shown or brought forward. As a group they lie directly above the
// topmost normal window on the X server (managed or not, ours included) and below everything
// that belongs above normal windows: override-redirect windows of any client (pop-up menus,
// tool tips, notifications, screen lockers, Qt's own popups) and another program's full-screen
// window. The panels are override-redirect themselves, so no window manager stacks them; the
// registry keeps them in that band the way the window manager keeps its layers.
//
// The registry restacks the X windows itself (ConfigureWindow with a sibling, one request per
// panel) when a panel shows, changes level or is brought forward, and when another window
// moved in the stack so the band is broken (it watches the root window's children). The checks
// after other windows' changes are coalesced and the restacks they cause are bounded per
// second, so a window that keeps raising itself costs little. GUI thread only. Without an X
// server the order is kept and nothing is restacked.
//
// Use: a `FloatingPanel` registers itself; for any other top-level widget call `add(widget,
// level)` before showing it and `remove(widget)` before destroying it. Change a level with
// `setLevel` (e.g. lifting the control bar above the picker overlays while picking).

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <deque>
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
    // Restacks the shown panels now when the server's stack breaks the band or their order
    // (at most `kMaxRestacksPerSecond` such restacks; past that the check comes again later).
    void restackIfNeeded();
    // Restacks the shown panels now, unconditionally.
    void restack();
    // How often the panels were restacked since the registry was made.
    uint64_t restackCount() const { return m_restackCount; }

    // Restacks caused by other windows' changes within any one second, at most.
    static constexpr int kMaxRestacksPerSecond = 8;
    // Checks of the server's stack after other windows' changes lie at least this far apart.
    static constexpr int kCheckIntervalMs = 50;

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
    // The server's stack read now: where the band of panels must start.
    struct Band;
    bool readBand(Band& band);
    void restackOver(uint32_t anchor);
    // Milliseconds until another restack fits the budget; 0 when one fits now.
    int64_t msUntilRestackAllowed();

    class Watcher;
    std::vector<Entry> m_entries;
    uint64_t m_nextOrder = 1;
    std::unique_ptr<Watcher> m_watcher;   // null without an X server
    QTimer m_checkTimer;                  // a coalesced check after other windows' changes
    QElapsedTimer m_clock;
    int64_t m_lastCheckMs = -kCheckIntervalMs;
    std::deque<int64_t> m_recentRestacksMs;   // within the last second, oldest first
    uint64_t m_restackCount = 0;
};

}  // namespace norvale::platform
