#include "platform/desktop/QtX11.h"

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

}  // namespace norvale::platform
