/*
 * Ties together, by name, a combination read from user defaults, the key grabs taken for it and
 * the listeners called when it is pressed. Changes of combination, on/off state or keymap end in
 * regrab(), which drops a name's grabs and takes new ones from the current state. Key events come
 * back through the grabber's handlers, which match keycodes against the held grabs and lead to
 * keyPressed() and keyReleased(). A name must be declared before a combination can be stored or
 * grabbed for it; listeners may be added earlier.
 */
#include "platform/desktop/GlobalShortcuts.h"

#include "platform/core/Logger.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/RootKeyGrabber.h"

#include <QAction>
#include <QCoreApplication>

#include <algorithm>
#include <utility>

namespace norvale::platform {

namespace {

constexpr uint64_t kMaxKeysym = 0x1fffffff;   // keysyms use 29 bits

}  // namespace

struct GlobalShortcuts::Name {
    KeyCombination defaultShortcut;
    bool disabled = false;                            // switched off by disable()
    // Empty while the name is inactive; isActive() tests nothing else.
    std::vector<std::pair<uint8_t, uint16_t>> grabs;  // keycode and modifier state, all held
    uint16_t modifierState = 0;                       // the combination's modifiers as X state bits
    bool down = false;                                // pressed and not yet released
};

// The id is taken out of the source, so the source's destructor unsubscribes nothing.
GlobalShortcuts::Subscription::Subscription(Subscription&& other) noexcept
    : m_owner(std::move(other.m_owner)), m_id(std::exchange(other.m_id, 0)) {}

GlobalShortcuts::Subscription& GlobalShortcuts::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // The listener held so far is unsubscribed first; once its id is overwritten, nothing
        // could remove it.
        reset();
        m_owner = std::move(other.m_owner);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

// The owner pointer turns null when the facility is destroyed, so a subscription may outlive it. A
// second call does nothing, because the id is 0 by then.
void GlobalShortcuts::Subscription::reset() {
    if (m_owner && m_id) m_owner->unsubscribe(m_id);
    m_owner = nullptr;
    m_id = 0;
}

GlobalShortcuts::GlobalShortcuts(UserDefaults& defaults) : m_defaults(defaults) {
    RootKeyGrabber::Handlers handlers;
    // Keys another grabber of this process holds are left to it.
    auto holds = [this](uint32_t keycode) {
        return std::any_of(m_names.begin(), m_names.end(), [&](const auto& entry) {
            const auto& grabs = entry.second->grabs;
            return std::any_of(grabs.begin(), grabs.end(), [&](const auto& g) { return g.first == keycode; });
        });
    };
    handlers.pressed = [this, holds](uint32_t keycode, uint32_t state, uint32_t time) {
        if (!holds(keycode)) return false;
        keyPressed(keycode, state, time);
        return true;
    };
    handlers.released = [this, holds](uint32_t keycode, uint32_t time) {
        // Passed on even when no name holds the keycode, because keyReleased() also records the
        // release for the repeat check; only the return value depends on a held grab.
        keyReleased(keycode, time);
        return holds(keycode);
    };
    // Grabs are made by keycode, and a new keymap can put the same keysym on another keycode.
    handlers.keymapChanged = [this] { regrabAll(); };
    m_grabber = RootKeyGrabber::make(std::move(handlers), this);
    if (!m_grabber) {
        static bool logged = false;
        if (!std::exchange(logged, true))
            logNotice(lcApp(), QStringLiteral("Global shortcuts need an X server; they are off"));
    }
}

GlobalShortcuts::~GlobalShortcuts() {
    if (m_grabber)
        for (auto& [_, name] : m_names) m_grabber->ungrab(name->grabs);
}

GlobalShortcuts& GlobalShortcuts::shared() {
    static GlobalShortcuts* facility = new GlobalShortcuts(UserDefaults::standard());   // lives with the process
    return *facility;
}

std::string GlobalShortcuts::defaultsKey(const std::string& name) const { return "globalShortcut." + name; }

void GlobalShortcuts::declare(const std::string& name, KeyCombination defaultShortcut) {
    if (m_names.contains(name)) return;
    auto entry = std::make_unique<Name>();
    entry->defaultShortcut = defaultShortcut;
    // The entry has to be in the map before regrab(), which finds the name's key by searching
    // there for the entry's address.
    Name& stored = *m_names.emplace(name, std::move(entry)).first->second;
    regrab(stored);
}

// Nothing stored gives the default, a stored null gives none, and a valid object gives its own
// combination: keysym 114 with modifiers 6 (control 2 + alt 4) is Ctrl+Alt+R. Modifiers of 16
// exceed the mask of 15, so the default is used.
std::optional<KeyCombination> GlobalShortcuts::shortcut(const std::string& name) const {
    auto it = m_names.find(name);
    if (it == m_names.end()) return std::nullopt;
    const std::optional<Json> stored = m_defaults.jsonValue(defaultsKey(name));
    if (!stored) return it->second->defaultShortcut;
    if (stored->is_null()) return std::nullopt;   // cleared by the user
    if (stored->is_object() && stored->contains("keysym") && stored->contains("modifiers")) {
        const Json& keysym = stored->at("keysym");
        const Json& modifiers = stored->at("modifiers");
        // The type is checked before each get(), and the range on 64 bits, so a huge number cannot
        // be cut down to a valid-looking 32-bit keysym.
        if (keysym.is_number_unsigned() && modifiers.is_number_unsigned() && keysym.get<uint64_t>() > 0 &&
            keysym.get<uint64_t>() <= kMaxKeysym && modifiers.get<uint64_t>() <= KeyModifier::all)
            return KeyCombination{keysym.get<uint32_t>(), modifiers.get<uint32_t>()};
    }
    return it->second->defaultShortcut;   // damaged: the default stands
}

void GlobalShortcuts::setShortcut(const std::string& name, std::optional<KeyCombination> shortcut) {
    auto it = m_names.find(name);
    if (it == m_names.end()) return;
    // An unchanged combination is skipped only if it is already stored. Choosing the default
    // explicitly therefore writes it, and it stays the user's choice if the declared default
    // changes later.
    if (this->shortcut(name) == shortcut && m_defaults.contains(defaultsKey(name))) return;
    Json value = nullptr;
    if (shortcut) value = Json{{"keysym", shortcut->keysym}, {"modifiers", shortcut->modifiers}};
    // Stored before regrab() and updateMenuItems(), since both read the combination back through
    // shortcut().
    m_defaults.set(defaultsKey(name), UserDefaults::JsonValue{value});
    regrab(*it->second);
    updateMenuItems(name);
    emit shortcutChanged(QString::fromStdString(name));
}

QString GlobalShortcuts::displayText(const std::string& name) const {
    const auto combination = shortcut(name);
    return combination ? platform::displayText(*combination) : QString();
}

GlobalShortcuts::Subscription GlobalShortcuts::onKeyDown(const std::string& name, std::function<void()> onKeyDown) {
    // Ids start at 1, which leaves 0 to mark an empty subscription.
    const uint64_t id = m_nextListener++;
    m_listeners.push_back({id, name, std::move(onKeyDown)});
    return Subscription(this, id);
}

void GlobalShortcuts::unsubscribe(uint64_t id) {
    std::erase_if(m_listeners, [id](const Listener& l) { return l.id == id; });
}

bool GlobalShortcuts::isActive(const std::string& name) const {
    auto it = m_names.find(name);
    return it != m_names.end() && !it->second->grabs.empty();
}

void GlobalShortcuts::disable(const std::vector<std::string>& names) {
    for (const std::string& n : names) {
        auto it = m_names.find(n);
        if (it == m_names.end()) continue;
        // The flag lasts until enable(): a new combination or setEnabled(true) in between does not
        // grab the keys, because regrab() checks it.
        it->second->disabled = true;
        regrab(*it->second);
    }
}

void GlobalShortcuts::enable(const std::vector<std::string>& names) {
    for (const std::string& n : names) {
        auto it = m_names.find(n);
        if (it == m_names.end()) continue;
        it->second->disabled = false;
        regrab(*it->second);
    }
}

void GlobalShortcuts::setEnabled(bool enabled) {
    if (m_enabled == enabled) return;
    m_enabled = enabled;
    regrabAll();
}

void GlobalShortcuts::regrab(Name& name) {
    if (!m_grabber) return;
    // The list is emptied along with the ungrab, so a name that gets no new grabs below reads as
    // inactive.
    m_grabber->ungrab(std::exchange(name.grabs, {}));
    // The release of a key that is no longer grabbed may never arrive, and a flag left set would
    // swallow the next press.
    name.down = false;
    for (auto& [key, entry] : m_names) {
        if (entry.get() != &name) continue;
        const auto combination = shortcut(key);
        if (m_enabled && !name.disabled && combination) name.grabs = m_grabber->grab(*combination, &name.modifierState);
        return;
    }
}

void GlobalShortcuts::regrabAll() {
    for (auto& [_, name] : m_names) regrab(*name);
}

void GlobalShortcuts::keyPressed(uint32_t keycode, uint32_t state, uint32_t time) {
    // A key held down repeats. With detectable auto-repeat the server sends presses only; without
    // it each repeat is a release and a press with the same time stamp.
    const bool repeatPair = m_lastRelease && m_lastRelease->first == keycode && m_lastRelease->second == time;
    for (auto& [key, name] : m_names) {
        const uint32_t modifierState = name->modifierState;
        // The state must be equal, not just contain the modifiers: with Shift also held,
        // Ctrl+Alt+R does not match.
        const bool matches = std::any_of(name->grabs.begin(), name->grabs.end(), [&](const auto& g) {
            return g.first == keycode && state == modifierState;
        });
        if (!matches) continue;
        if (name->down || repeatPair) {
            // In a repeat pair the release has just cleared the flag, so it is set again to keep
            // the key counted as held.
            name->down = true;
            return;
        }
        name->down = true;
        std::vector<std::function<void()>> callbacks;
        for (const Listener& l : m_listeners)
            if (l.name == key) callbacks.push_back(l.onKeyDown);
        for (auto& callback : callbacks) callback();   // a callback may change the listeners
        return;
    }
}

// Modifiers are ignored here, since the user may let go of Ctrl before the letter; the keycode
// alone ends the press.
void GlobalShortcuts::keyReleased(uint32_t keycode, uint32_t time) {
    m_lastRelease = std::pair{keycode, time};
    for (auto& [_, name] : m_names)
        if (std::any_of(name->grabs.begin(), name->grabs.end(), [&](const auto& g) { return g.first == keycode; }))
            name->down = false;
}

void GlobalShortcuts::bindMenuItem(QAction* item, const std::string& name) {
    // Text after a tab is dropped, so binding an item again does not pile up combinations:
    // "Record\tCtrl+R" gives the title "Record".
    const QString title = item->text().section(QLatin1Char('\t'), 0, 0);
    // An item has one binding at a time, so a second call moves it to the new name.
    std::erase_if(m_boundItems, [item](const BoundItem& b) { return b.item.isNull() || b.item == item; });
    m_boundItems.push_back({item, name, title});
    updateMenuItems(name);
}

void GlobalShortcuts::updateMenuItems(const std::string& name) {
    std::erase_if(m_boundItems, [](const BoundItem& b) { return b.item.isNull(); });
    const QString text = displayText(name);
    for (const BoundItem& b : m_boundItems) {
        if (b.name != name) continue;
        b.item->setText(text.isEmpty() ? b.title : b.title + QLatin1Char('\t') + text);
    }
}

}  // namespace norvale::platform
