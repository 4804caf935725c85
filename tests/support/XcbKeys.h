#pragma once
// Key lookups for tests that grab or press keys on the test's X server.

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

namespace norvale::testing {

// The first keycode the server maps to `keysym`, or XCB_NO_SYMBOL when none does.
inline xcb_keycode_t keycodeFor(xcb_connection_t* connection, xcb_keysym_t keysym) {
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
    xcb_key_symbols_free(symbols);
    const xcb_keycode_t code = codes ? codes[0] : XCB_NO_SYMBOL;
    std::free(codes);
    return code;
}

// Grabs Ctrl+Alt+`keysym` on the root for `connection` as another client would, and waits for
// the server to have it; true when the key has a keycode.
inline bool grabCtrlAltElsewhere(xcb_connection_t* connection, xcb_window_t root, xcb_keysym_t keysym) {
    const xcb_keycode_t code = keycodeFor(connection, keysym);
    if (code == XCB_NO_SYMBOL) return false;
    xcb_grab_key(connection, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, code, XCB_GRAB_MODE_ASYNC,
                 XCB_GRAB_MODE_ASYNC);
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));   // a round trip
    return true;
}

}  // namespace norvale::testing
