/*
 * Grabs key combinations on the X root window and routes their events to the owner's handlers.
 * grab turns a keysym into keycodes and modifiers into mask bits, using the symbol table and masks
 * that the constructor reads and keymapChanged refreshes. nativeEventFilter sees the events on
 * Qt's connection, passes presses and releases on the root to the handlers, and reacts to mapping
 * changes. After such a change the held grabs still name the old keycodes, so the owner has to
 * release them and grab again from its keymapChanged handler.
 */
#include "platform/desktop/RootKeyGrabber.h"

#include "platform/desktop/QtX11.h"
#include "platform/x11/XcbConnection.h"

#include <QCoreApplication>
#include <QObject>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace norvale::platform {

namespace {

constexpr uint32_t kKeysymAltL = 0xffe9, kKeysymAltR = 0xffea, kKeysymMetaL = 0xffe7, kKeysymMetaR = 0xffe8;
constexpr uint32_t kKeysymSuperL = 0xffeb, kKeysymSuperR = 0xffec, kKeysymNumLock = 0xff7f;
constexpr uint8_t kXkbNewKeyboardNotify = 0, kXkbMapNotify = 1;

}  // namespace

void RootKeyGrabber::SymbolsFree::operator()(_XCBKeySymbols* s) const { xcb_key_symbols_free(s); }

std::unique_ptr<RootKeyGrabber> RootKeyGrabber::make(Handlers handlers, QObject* context) {
    xcb_connection_t* c = qtXcbConnection();
    if (!c) return nullptr;
    return std::unique_ptr<RootKeyGrabber>(new RootKeyGrabber(std::move(handlers), context, c, qtXcbRoot()));
}

RootKeyGrabber::RootKeyGrabber(Handlers handlers, QObject* context, xcb_connection_t* c, uint32_t root)
    : m_handlers(std::move(handlers)), m_context(context), m_connection(c), m_root(root), m_symbols(xcb_key_symbols_alloc(c)) {
    // Qt speaks XKB on this connection, and the server then tells it of keymap changes
    // with XKB events instead of the core MappingNotify: watch for both.
    const char name[] = "XKEYBOARD";
    auto xkb = xcbReply(xcb_query_extension_reply, c, xcb_query_extension(c, sizeof name - 1, name));
    if (xkb && xkb->present) m_xkbEvent = xkb->first_event;
    readModifierMap();
    QCoreApplication::instance()->installNativeEventFilter(this);
}

RootKeyGrabber::~RootKeyGrabber() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

std::vector<RootKeyGrabber::Grab> RootKeyGrabber::grab(const KeyCombination& combination, uint16_t* state) {
    *state = modifierState(combination.modifiers);
    std::vector<Grab> wanted;
    if (combination.keysym == 0) return {};
    // A keysym can sit on several keys; the list of keycodes ends with XCB_NO_SYMBOL and is null
    // when no key carries it.
    XcbReply<xcb_keycode_t> keycodes{xcb_key_symbols_get_keycode(m_symbols.get(), combination.keysym)};
    if (!keycodes) return {};
    // X matches a grab's modifiers exactly, so each lock state needs its own grab. With Control
    // (0x04) and NumLock on Mod2 (0x10), one keycode is grabbed with 0x04, 0x06, 0x14 and 0x16.
    std::vector<uint16_t> variants = {0, XCB_MOD_MASK_LOCK};
    if (m_numLockMask) variants.insert(variants.end(), {m_numLockMask, uint16_t(m_numLockMask | XCB_MOD_MASK_LOCK)});
    for (const xcb_keycode_t* k = keycodes.get(); *k != XCB_NO_SYMBOL; ++k)
        for (uint16_t variant : variants) wanted.emplace_back(*k, uint16_t(*state | variant));
    if (wanted.empty()) return {};

    std::vector<xcb_void_cookie_t> cookies;
    // All requests go out before the first check, which saves waiting a full round trip for each
    // grab.
    for (auto [keycode, mods] : wanted)
        cookies.push_back(xcb_grab_key_checked(m_connection, 0, m_root, mods, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::vector<Grab> held;
    bool refused = false;
    for (size_t i = 0; i < cookies.size(); ++i) {
        XcbReply<xcb_generic_error_t> error{xcb_request_check(m_connection, cookies[i])};
        if (error)
            refused = true;   // BadAccess: another client holds this variant
        else
            held.push_back(wanted[i]);
    }
    if (refused) {
        // Give back the variants that did succeed; otherwise the combination would work or fail
        // depending on CapsLock and NumLock.
        ungrab(held);
        return {};
    }
    return held;
}

void RootKeyGrabber::ungrab(const std::vector<Grab>& grabs) {
    for (auto [keycode, mods] : grabs) xcb_ungrab_key(m_connection, keycode, m_root, mods);
    // Ungrab requests have no reply to wait for, so without the flush they could linger in xcb's
    // buffer while the keys stay grabbed.
    xcb_flush(m_connection);
}

// These are the masks that grab's state is built from, so a press can be compared with it
// directly; CapsLock and pointer-button bits drop out.
uint16_t RootKeyGrabber::relevantState() const { return XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | m_altMask | m_superMask; }

bool RootKeyGrabber::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    switch (event->response_type & ~0x80) {
    case XCB_KEY_PRESS: {
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        // Events of our grabs are reported on the root; keys delivered to Qt's own windows must
        // pass on untouched.
        if (key->event != m_root || !m_handlers.pressed) return false;
        return m_handlers.pressed(key->detail, key->state & relevantState(), key->time);
    }
    case XCB_KEY_RELEASE: {
        auto* key = reinterpret_cast<xcb_key_release_event_t*>(event);
        if (key->event != m_root || !m_handlers.released) return false;
        return m_handlers.released(key->detail, key->time);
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

// Keycodes or modifiers moved: read them anew and let the owner grab again, once per burst.
void RootKeyGrabber::keymapChanged() {
    // The table must be renewed first, since readModifierMap translates keycodes through it.
    m_symbols.reset(xcb_key_symbols_alloc(m_connection));
    readModifierMap();
    // Later notifications of a burst still refresh the tables, but find the flag set and queue no
    // second call. The flag is cleared before the handler runs, so a change arriving during it
    // queues a new one.
    if (std::exchange(m_regrabPending, true) || !m_context) return;
    QMetaObject::invokeMethod(m_context, [this] {
        m_regrabPending = false;
        if (m_handlers.keymapChanged) m_handlers.keymapChanged();
    }, Qt::QueuedConnection);
}

uint16_t RootKeyGrabber::modifierState(uint32_t modifiers) const {
    uint16_t state = 0;
    if (modifiers & KeyModifier::shift) state |= XCB_MOD_MASK_SHIFT;
    if (modifiers & KeyModifier::control) state |= XCB_MOD_MASK_CONTROL;
    if (modifiers & KeyModifier::alt) state |= m_altMask;
    if (modifiers & KeyModifier::super) state |= m_superMask;
    return state;
}

// Which of Mod1…Mod5 carry Alt, Super and NumLock on this keyboard.
void RootKeyGrabber::readModifierMap() {
    m_altMask = m_superMask = m_numLockMask = 0;
    uint16_t metaMask = 0;
    auto map = xcbReply(xcb_get_modifier_mapping_reply, m_connection, xcb_get_modifier_mapping(m_connection));
    if (map) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
        const int perModifier = map->keycodes_per_modifier;
        // The reply is a flat table with perModifier slots for each of Shift, Lock, Control and
        // Mod1 to Mod5 in that order, and the index is also the mask's bit. With 4 slots, Mod4
        // (index 6) fills entries 24 to 27 and has mask 0x40.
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
    // Without an Alt key in the map, take Meta's modifiers, then the customary Mod1; this also
    // covers a failed reply.
    if (!m_altMask) m_altMask = metaMask ? metaMask : uint16_t(XCB_MOD_MASK_1);
    if (!m_superMask) m_superMask = XCB_MOD_MASK_4;
    // Shift, Lock and Control are fixed; Alt or Super sharing NumLock's bit would make every
    // NumLock variant a different combination.
    m_superMask &= ~m_altMask;
}

}  // namespace norvale::platform
