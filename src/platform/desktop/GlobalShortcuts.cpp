#include "platform/desktop/GlobalShortcuts.h"

#include "platform/core/Logger.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/QtX11.h"
#include "platform/x11/XcbConnection.h"

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QCoreApplication>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <utility>

namespace norvale::platform {

namespace {

constexpr uint32_t kKeysymAltL = 0xffe9, kKeysymAltR = 0xffea, kKeysymMetaL = 0xffe7, kKeysymMetaR = 0xffe8;
constexpr uint64_t kMaxKeysym = 0x1fffffff;   // keysyms use 29 bits
constexpr uint32_t kKeysymSuperL = 0xffeb, kKeysymSuperR = 0xffec, kKeysymNumLock = 0xff7f;

struct KeySymbolsFree {
    void operator()(xcb_key_symbols_t* s) const { xcb_key_symbols_free(s); }
};

}  // namespace

struct GlobalShortcuts::Name {
    KeyCombination defaultShortcut;
    bool disabled = false;                            // switched off by disable()
    std::vector<std::pair<uint8_t, uint16_t>> grabs;  // keycode and modifier state, all held
    uint16_t modifierState = 0;                       // the combination's modifiers as X state bits
    bool down = false;                                // pressed and not yet released
};

// The X side: Qt's connection, the keyboard's symbols and modifier map, and the event filter
// that sees the grabbed keys (and keyboard mapping changes) before Qt does.
class GlobalShortcuts::Grabber : public QAbstractNativeEventFilter {
public:
    Grabber(GlobalShortcuts& owner, xcb_connection_t* c, uint32_t root)
        : m_owner(owner), m_connection(c), m_root(root), m_symbols(xcb_key_symbols_alloc(c)) {
        // Qt speaks XKB on this connection, and the server then tells it of keymap changes
        // with XKB events instead of the core MappingNotify: watch for both.
        const char name[] = "XKEYBOARD";
        auto xkb = xcbReply(xcb_query_extension_reply, c, xcb_query_extension(c, sizeof name - 1, name));
        if (xkb && xkb->present) m_xkbEvent = xkb->first_event;
        readModifierMap();
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~Grabber() override {
        if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    // Grabs every keycode of the combination with every lock variant; all or nothing.
    std::vector<std::pair<uint8_t, uint16_t>> grab(const KeyCombination& combination, uint16_t* state) {
        *state = modifierState(combination.modifiers);
        std::vector<std::pair<uint8_t, uint16_t>> wanted;
        if (combination.keysym == 0) return {};
        XcbReply<xcb_keycode_t> keycodes{xcb_key_symbols_get_keycode(m_symbols.get(), combination.keysym)};
        if (!keycodes) return {};
        std::vector<uint16_t> variants = {0, XCB_MOD_MASK_LOCK};
        if (m_numLockMask) variants.insert(variants.end(), {m_numLockMask, uint16_t(m_numLockMask | XCB_MOD_MASK_LOCK)});
        for (const xcb_keycode_t* k = keycodes.get(); *k != XCB_NO_SYMBOL; ++k)
            for (uint16_t variant : variants) wanted.emplace_back(*k, uint16_t(*state | variant));
        if (wanted.empty()) return {};

        std::vector<xcb_void_cookie_t> cookies;
        for (auto [keycode, mods] : wanted)
            cookies.push_back(xcb_grab_key_checked(m_connection, 1, m_root, mods, keycode, XCB_GRAB_MODE_ASYNC,
                                                   XCB_GRAB_MODE_ASYNC));
        std::vector<std::pair<uint8_t, uint16_t>> held;
        bool refused = false;
        for (size_t i = 0; i < cookies.size(); ++i) {
            XcbReply<xcb_generic_error_t> error{xcb_request_check(m_connection, cookies[i])};
            if (error)
                refused = true;   // BadAccess: another client holds this variant
            else
                held.push_back(wanted[i]);
        }
        if (refused) {
            ungrab(held);
            return {};
        }
        return held;
    }

    void ungrab(const std::vector<std::pair<uint8_t, uint16_t>>& grabs) {
        for (auto [keycode, mods] : grabs) xcb_ungrab_key(m_connection, keycode, m_root, mods);
        xcb_flush(m_connection);
    }

    // The state bits that tell one combination from another (lock keys left out).
    uint16_t relevantState() const { return XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | m_altMask | m_superMask; }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        switch (event->response_type & ~0x80) {
        case XCB_KEY_PRESS: {
            auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
            if (key->event != m_root) return false;
            m_owner.keyPressed(key->detail, key->state & relevantState(), key->time);
            return true;
        }
        case XCB_KEY_RELEASE: {
            auto* key = reinterpret_cast<xcb_key_release_event_t*>(event);
            if (key->event != m_root) return false;
            m_owner.keyReleased(key->detail, key->time);
            return true;
        }
        case XCB_MAPPING_NOTIFY:
            if (reinterpret_cast<xcb_mapping_notify_event_t*>(event)->request != XCB_MAPPING_POINTER) keymapChanged();
            return false;   // Qt wants it too
        default:
            // XKB's events share one type; the second byte names the kind.
            if (m_xkbEvent && (event->response_type & ~0x80) == m_xkbEvent) {
                const uint8_t xkbType = reinterpret_cast<const uint8_t*>(event)[1];
                if (xkbType == kXkbNewKeyboardNotify || xkbType == kXkbMapNotify) keymapChanged();
            }
            return false;
        }
    }

private:
    static constexpr uint8_t kXkbNewKeyboardNotify = 0, kXkbMapNotify = 1;

    // Keycodes or modifiers moved: read them anew and let the grabs follow, once per burst.
    void keymapChanged() {
        m_symbols.reset(xcb_key_symbols_alloc(m_connection));
        readModifierMap();
        if (std::exchange(m_regrabPending, true)) return;
        QMetaObject::invokeMethod(&m_owner, [this] {
            m_regrabPending = false;
            m_owner.regrabAll();
        }, Qt::QueuedConnection);
    }

    uint16_t modifierState(uint32_t modifiers) const {
        uint16_t state = 0;
        if (modifiers & KeyModifier::shift) state |= XCB_MOD_MASK_SHIFT;
        if (modifiers & KeyModifier::control) state |= XCB_MOD_MASK_CONTROL;
        if (modifiers & KeyModifier::alt) state |= m_altMask;
        if (modifiers & KeyModifier::super) state |= m_superMask;
        return state;
    }

    // Which of Mod1…Mod5 carry Alt, Super and NumLock on this keyboard.
    void readModifierMap() {
        m_altMask = m_superMask = m_numLockMask = 0;
        uint16_t metaMask = 0;
        auto map = xcbReply(xcb_get_modifier_mapping_reply, m_connection, xcb_get_modifier_mapping(m_connection));
        if (map) {
            const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
            const int perModifier = map->keycodes_per_modifier;
            for (int modifier = 0; modifier < 8; ++modifier) {
                for (int i = 0; i < perModifier; ++i) {
                    const xcb_keycode_t code = codes[modifier * perModifier + i];
                    if (code == XCB_NO_SYMBOL) continue;
                    for (int column = 0; column < 4; ++column) {
                        const xcb_keysym_t sym = xcb_key_symbols_get_keysym(m_symbols.get(), code, column);
                        const auto mask = uint16_t(1u << modifier);
                        if (sym == kKeysymAltL || sym == kKeysymAltR) m_altMask |= mask;
                        if (sym == kKeysymMetaL || sym == kKeysymMetaR) metaMask |= mask;
                        if (sym == kKeysymSuperL || sym == kKeysymSuperR) m_superMask |= mask;
                        if (sym == kKeysymNumLock) m_numLockMask |= mask;
                    }
                }
            }
        }
        if (!m_altMask) m_altMask = metaMask ? metaMask : uint16_t(XCB_MOD_MASK_1);
        if (!m_superMask) m_superMask = XCB_MOD_MASK_4;
        // Shift, Lock and Control are fixed; Alt or Super sharing NumLock's bit would make every
        // NumLock variant a different combination.
        m_superMask &= ~m_altMask;
    }

    GlobalShortcuts& m_owner;
    xcb_connection_t* const m_connection;   // Qt's; outlives this
    const uint32_t m_root;
    std::unique_ptr<xcb_key_symbols_t, KeySymbolsFree> m_symbols;
    uint16_t m_altMask = 0;
    uint16_t m_superMask = 0;
    uint16_t m_numLockMask = 0;
    uint8_t m_xkbEvent = 0;          // XKB's event type on this connection; 0 without XKB
    bool m_regrabPending = false;
};

GlobalShortcuts::Subscription::Subscription(Subscription&& other) noexcept
    : m_owner(std::move(other.m_owner)), m_id(std::exchange(other.m_id, 0)) {}

GlobalShortcuts::Subscription& GlobalShortcuts::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        m_owner = std::move(other.m_owner);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void GlobalShortcuts::Subscription::reset() {
    if (m_owner && m_id) m_owner->unsubscribe(m_id);
    m_owner = nullptr;
    m_id = 0;
}

GlobalShortcuts::GlobalShortcuts(UserDefaults& defaults) : m_defaults(defaults) {
    if (xcb_connection_t* c = qtXcbConnection()) {
        m_grabber = std::make_unique<Grabber>(*this, c, qtXcbRoot());
    } else {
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
    Name& stored = *m_names.emplace(name, std::move(entry)).first->second;
    regrab(stored);
}

std::optional<KeyCombination> GlobalShortcuts::shortcut(const std::string& name) const {
    auto it = m_names.find(name);
    if (it == m_names.end()) return std::nullopt;
    const std::optional<Json> stored = m_defaults.jsonValue(defaultsKey(name));
    if (!stored) return it->second->defaultShortcut;
    if (stored->is_null()) return std::nullopt;   // cleared by the user
    if (stored->is_object() && stored->contains("keysym") && stored->contains("modifiers")) {
        const Json& keysym = stored->at("keysym");
        const Json& modifiers = stored->at("modifiers");
        if (keysym.is_number_unsigned() && modifiers.is_number_unsigned() && keysym.get<uint64_t>() > 0 &&
            keysym.get<uint64_t>() <= kMaxKeysym && modifiers.get<uint64_t>() <= KeyModifier::all)
            return KeyCombination{keysym.get<uint32_t>(), modifiers.get<uint32_t>()};
    }
    return it->second->defaultShortcut;   // damaged: the default stands
}

void GlobalShortcuts::setShortcut(const std::string& name, std::optional<KeyCombination> shortcut) {
    auto it = m_names.find(name);
    if (it == m_names.end()) return;
    if (this->shortcut(name) == shortcut && m_defaults.contains(defaultsKey(name))) return;
    Json value = nullptr;
    if (shortcut) value = Json{{"keysym", shortcut->keysym}, {"modifiers", shortcut->modifiers}};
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
    m_grabber->ungrab(std::exchange(name.grabs, {}));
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
        const bool matches = std::any_of(name->grabs.begin(), name->grabs.end(), [&](const auto& g) {
            return g.first == keycode && state == modifierState;
        });
        if (!matches) continue;
        if (name->down || repeatPair) {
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

void GlobalShortcuts::keyReleased(uint32_t keycode, uint32_t time) {
    m_lastRelease = std::pair{keycode, time};
    for (auto& [_, name] : m_names)
        if (std::any_of(name->grabs.begin(), name->grabs.end(), [&](const auto& g) { return g.first == keycode; }))
            name->down = false;
}

void GlobalShortcuts::bindMenuItem(QAction* item, const std::string& name) {
    const QString title = item->text().section(QLatin1Char('\t'), 0, 0);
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
