#pragma once
// Key grabs on the X server's root window through Qt's X connection: a key combination is
// grabbed with every lock variant (CapsLock, NumLock), all or nothing, and presses and releases
// of grabbed keys arrive through a native event filter on the GUI thread before Qt sees them.
// Keyboard mapping changes are followed: the symbols and modifiers are read anew and the owner
// is told once per burst, so it can grab again. Used by the global shortcuts and by anything
// that must hold one key for a while (the countdown's Escape). GUI thread only.

#include "platform/desktop/KeyCombination.h"

#include <QAbstractNativeEventFilter>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QObject;
struct xcb_connection_t;
struct _XCBKeySymbols;   // xcb_key_symbols_t

namespace norvale::platform {

class RootKeyGrabber final : public QAbstractNativeEventFilter {
public:
    // One grabbed keycode with its exact modifier state.
    using Grab = std::pair<uint8_t, uint16_t>;

    struct Handlers {
        // A grabbed key went down: its keycode, the state bits that tell combinations apart
        // (lock keys left out) and the server time. Return true to keep the event from Qt.
        std::function<bool(uint32_t keycode, uint32_t state, uint32_t time)> pressed;
        std::function<bool(uint32_t keycode, uint32_t time)> released;
        // The keyboard mapping changed; called later on `context`'s thread, once per burst.
        std::function<void()> keymapChanged;
    };

    // Null without Qt's X connection. `context` (not owned) guards the deferred keymap call.
    static std::unique_ptr<RootKeyGrabber> make(Handlers handlers, QObject* context);
    ~RootKeyGrabber() override;
    RootKeyGrabber(const RootKeyGrabber&) = delete;
    RootKeyGrabber& operator=(const RootKeyGrabber&) = delete;

    // Grabs every keycode of the combination with every lock variant; all or nothing (empty
    // when another client holds any variant). `state` gets the combination's modifier bits.
    std::vector<Grab> grab(const KeyCombination& combination, uint16_t* state);
    void ungrab(const std::vector<Grab>& grabs);

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    RootKeyGrabber(Handlers handlers, QObject* context, xcb_connection_t* c, uint32_t root);
    uint16_t relevantState() const;
    uint16_t modifierState(uint32_t modifiers) const;
    void readModifierMap();
    void keymapChanged();

    struct SymbolsFree {
        void operator()(_XCBKeySymbols* s) const;
    };

    Handlers m_handlers;
    QPointer<QObject> m_context;
    xcb_connection_t* const m_connection;   // Qt's; outlives this
    const uint32_t m_root;
    std::unique_ptr<_XCBKeySymbols, SymbolsFree> m_symbols;
    uint16_t m_altMask = 0;
    uint16_t m_superMask = 0;
    uint16_t m_numLockMask = 0;
    uint8_t m_xkbEvent = 0;          // XKB's event type on this connection; 0 without XKB
    bool m_regrabPending = false;
};

}  // namespace norvale::platform
