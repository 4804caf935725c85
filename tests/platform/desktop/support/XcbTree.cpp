/*
 * Asks the X server about window parentage, stacking, map state and depth, and grabs and compares
 * screen pixels. Each query blocks for its reply, and a missing reply becomes an empty, zero or
 * false result. The list from rootChildren() is a snapshot, which stackIndex() searches without
 * asking the server again.
 */
#include "platform/desktop/support/XcbTree.h"
#include "support/EventLoop.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>

namespace norvale::testing {

using platform::xcbReply;

std::vector<uint32_t> rootChildren(platform::XcbConnection& x) {
    auto tree = xcbReply(xcb_query_tree_reply, x.get(), xcb_query_tree(x.get(), x.root()));
    if (!tree) return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return {children, children + xcb_query_tree_children_length(tree.get())};
}

uint32_t topLevelAncestor(platform::XcbConnection& x, uint32_t window) {
    // Climbs one parent per round trip, at most 16 windows, so a deeper one gives 0, as does the
    // root itself.
    for (int depthLeft = 16; depthLeft > 0; --depthLeft) {
        auto tree = xcbReply(xcb_query_tree_reply, x.get(), xcb_query_tree(x.get(), window));
        if (!tree) return 0;
        if (tree->parent == x.root()) return window;
        window = tree->parent;
    }
    return 0;
}

bool isViewable(platform::XcbConnection& x, uint32_t window) {
    auto attrs = xcbReply(xcb_get_window_attributes_reply, x.get(), xcb_get_window_attributes(x.get(), window));
    // A mapped window with an unmapped ancestor is not viewable, so it gives false.
    return attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
}

int depth(platform::XcbConnection& x, uint32_t window) {
    auto geo = xcbReply(xcb_get_geometry_reply, x.get(), xcb_get_geometry(x.get(), window));
    return geo ? geo->depth : 0;
}

int stackIndex(const std::vector<uint32_t>& children, uint32_t window) {
    for (size_t i = 0; i < children.size(); ++i)
        if (children[i] == window) return static_cast<int>(i);
    return -1;
}

QImage grabScreen(int x, int y, int w, int h) {
    return QGuiApplication::primaryScreen()->grabWindow(0, x, y, w, h).toImage().convertToFormat(QImage::Format_RGB32);
}

bool near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

uint32_t mapForeignOverrideWindow(platform::XcbConnection& x, int px, int py, int w, int h, uint32_t eventMask) {
    xcb_connection_t* c = x.get();
    const uint32_t window = xcb_generate_id(c);
    // The order must follow the mask bits from lowest to highest: back pixel, override-redirect,
    // event mask.
    const uint32_t values[] = {x.screen()->white_pixel, 1u, eventMask};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x.root(), px, py, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(c, window);
    // Requests wait in the client's buffer until flushed; without this the window might not appear
    // while the test waits.
    x.flush();
    return window;
}

}  // namespace norvale::testing
