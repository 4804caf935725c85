#pragma once
// Named system-wide keyboard shortcuts. Each name has a default and the user's current
// combination, kept in user defaults under one key per name ("globalShortcut.<name>"; a
// cleared shortcut is stored as cleared, so the default does not come back). A name is active
// while the facility is on, the name is not switched off, it has a combination, and every
// variant of that combination is grabbed on the X server's root window; a combination another
// client already holds leaves the name inactive with nothing grabbed.
//
// Presses arrive through Qt's event loop on the GUI thread (the grabs live on Qt's X
// connection). A key held down counts once: a press counts only after the key was released.
// Without an X server every name stays inactive (logged once). GUI thread only.

#include "platform/desktop/KeyCombination.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QAction;

namespace norvale::platform {

class RootKeyGrabber;
class UserDefaults;

class GlobalShortcuts : public QObject {
    Q_OBJECT
public:
    // Keeps a key-down listener registered while it lives; destroy or reset() to stop.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(GlobalShortcuts* owner, uint64_t id) : m_owner(owner), m_id(id) {}
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        ~Subscription() { reset(); }
        void reset();

    private:
        QPointer<GlobalShortcuts> m_owner;
        uint64_t m_id = 0;
    };

    explicit GlobalShortcuts(UserDefaults& defaults);
    ~GlobalShortcuts() override;
    // The process's facility over the standard user defaults.
    static GlobalShortcuts& shared();

    // Declares a name with its default (once; later calls change nothing) and grabs its keys.
    void declare(const std::string& name, KeyCombination defaultShortcut);
    // The user's current combination; none when cleared or never declared.
    std::optional<KeyCombination> shortcut(const std::string& name) const;
    // Stores a new combination (none clears it) and grabs it instead of the old one.
    void setShortcut(const std::string& name, std::optional<KeyCombination> shortcut);
    // "Ctrl+Alt+R", or empty text without a combination.
    QString displayText(const std::string& name) const;

    // Calls `onKeyDown` once per press of the name's combination.
    [[nodiscard]] Subscription onKeyDown(const std::string& name, std::function<void()> onKeyDown);

    bool isActive(const std::string& name) const;
    // Switches names off (keys released to other programs) and on again (the combination the
    // name has at that time is grabbed).
    void disable(const std::vector<std::string>& names);
    void enable(const std::vector<std::string>& names);
    // Switches the whole facility off and on (around a relaunch).
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }

    // Shows the name's combination after a tab in the item's text, following later changes.
    // The item gets no shortcut of its own, so one key press never fires it and the grab both.
    void bindMenuItem(QAction* item, const std::string& name);

signals:
    void shortcutChanged(const QString& name);

private:
    struct Name;
    void unsubscribe(uint64_t id);
    void regrab(Name& name);
    void regrabAll();
    void keyPressed(uint32_t keycode, uint32_t state, uint32_t time);
    void keyReleased(uint32_t keycode, uint32_t time);
    void updateMenuItems(const std::string& name);
    std::string defaultsKey(const std::string& name) const;

    UserDefaults& m_defaults;
    std::map<std::string, std::unique_ptr<Name>> m_names;
    struct Listener {
        uint64_t id;
        std::string name;
        std::function<void()> onKeyDown;
    };
    std::vector<Listener> m_listeners;
    uint64_t m_nextListener = 1;
    struct BoundItem {
        QPointer<QAction> item;
        std::string name;
        QString title;
    };
    std::vector<BoundItem> m_boundItems;
    std::optional<std::pair<uint32_t, uint32_t>> m_lastRelease;   // keycode and time of the last release
    bool m_enabled = true;
    std::unique_ptr<RootKeyGrabber> m_grabber;   // null without an X server
};

}  // namespace norvale::platform
