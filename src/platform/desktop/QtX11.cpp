/*
 * Borrows Qt's own X connection to find the default screen and to read or set the keyboard focus.
 * The other functions start from qtXcbConnection and, when it gives null, return 0 or do nothing.
 * The connection belongs to Qt and must not be closed by a caller.
 */
#include "platform/desktop/QtX11.h"

#include "platform/x11/XcbConnection.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace norvale::platform {

xcb_connection_t* qtXcbConnection() {
    if (!qGuiApp) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

namespace {
xcb_screen_t* defaultScreen(xcb_connection_t* c, int* number) {
    // Qt opened the display named by $DISPLAY; its screen number is the default one.
    int screen = 0;
    const QByteArray display = qgetenv("DISPLAY");
    if (!display.isEmpty()) {
        char* host = nullptr;
        int displayNumber = 0;
        // For ":0.1" the parse gives screen 1. The host string is allocated by xcb and freed here;
        // free accepts the null left when nothing was stored.
        if (xcb_parse_display(display.constData(), &host, &displayNumber, &screen) == 0) screen = 0;
        std::free(host);
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem; ++i, xcb_screen_next(&it)) {
        if (i == screen) {
            if (number) *number = i;
            return it.data;
        }
    }
    // The named screen does not exist on this server: fall back to the first and report 0, so
    // number and root still agree.
    if (number) *number = 0;
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data;
}
}  // namespace

uint32_t qtXcbRoot() {
    xcb_connection_t* c = qtXcbConnection();
    if (!c) return 0;
    xcb_screen_t* screen = defaultScreen(c, nullptr);
    return screen ? screen->root : 0;
}

int qtXcbScreenNumber() {
    xcb_connection_t* c = qtXcbConnection();
    int number = 0;
    if (c) defaultScreen(c, &number);
    return number;
}

uint32_t qtXcbInputFocus() {
    xcb_connection_t* c = qtXcbConnection();
    if (!c) return 0;
    auto focus = xcbReply(xcb_get_input_focus_reply, c, xcb_get_input_focus(c));
    // Neither of these two constants is a window ID, so callers get 0 rather than a value they
    // might hand back as a window.
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return 0;
    return focus->focus;
}

void qtXcbSetInputFocus(uint32_t window) {
    xcb_connection_t* c = qtXcbConnection();
    if (!c || window == 0) return;
    // Checked, so a window that went away meanwhile is an error we drop, not one Qt logs.
    XcbReply<xcb_generic_error_t> error{
        xcb_request_check(c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME))};
}

}  // namespace norvale::platform
