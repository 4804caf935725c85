// test-resources: x11-desktop
// Moving a managed window between desktops through the window manager of the test environment
// (openbox with two desktops on Xvfb).

#include "platform/x11/X11Desktop.h"
#include "platform/x11/XcbConnection.h"
#include "support/MissingService.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

using norvale::platform::X11Desktop;
using norvale::platform::XcbConnection;

namespace {

// Polls for about four seconds, plus the time the checks take. The last check comes after the
// final sleep, so a change during that sleep still counts.
bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 200; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// A plain managed window, mapped; the window manager gives it a desktop.
uint32_t makeWindow(XcbConnection& x, bool overrideRedirect) {
    xcb_connection_t* c = x.get();
    const uint32_t window = xcb_generate_id(c);
    // The value list must hold one entry for each bit in the mask, here only override-redirect.
    const uint32_t values[] = {overrideRedirect ? 1u : 0u};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x.root(), 10, 10, 120, 80, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    // Requests wait in the connection's buffer until flushed. The id returned says nothing about
    // whether the window manager has seen the window yet.
    x.flush();
    return window;
}

}  // namespace

TEST(X11DesktopTest, MovesAManagedWindowAndTellsWhetherItIsShown) {
    if (!std::getenv("DISPLAY")) NORVALE_MISSING_SERVICE() << "needs the X server of the test environment";
    auto desktop = X11Desktop::open();
    auto x = XcbConnection::open();
    ASSERT_TRUE(desktop && x);
    ASSERT_TRUE(desktop->currentDesktop().has_value());
    const uint32_t current = *desktop->currentDesktop();
    // Current 0 gives 1, and current 1 gives 0.
    const uint32_t other = current == 0 ? 1 : 0;

    const uint32_t managed = makeWindow(*x, false);
    // The window manager adopts the window in its own time, so the moves wait until it has a
    // desktop.
    ASSERT_TRUE(waitFor([&] { return desktop->windowDesktop(managed).has_value(); }));
    EXPECT_TRUE(desktop->isOnCurrentDesktop(managed));

    struct Step { const char* name; uint32_t target; bool shown; };
    // Each step starts where the one before left the window: hidden first, then shown again
    // without a change of the current desktop.
    const Step steps[] = {
        {"to the other desktop", other, false},
        {"to every desktop", X11Desktop::kAllDesktops, true},
        {"back to the current one", current, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        desktop->moveWindow(managed, step.target);
        // The move is carried out asynchronously, so whether the window is shown is checked only
        // after its desktop reads back as the target.
        EXPECT_TRUE(waitFor([&] { return desktop->windowDesktop(managed) == step.target; }));
        EXPECT_EQ(desktop->isOnCurrentDesktop(managed), step.shown);
    }

    // An override-redirect window is not managed: it shows on every desktop.
    const uint32_t floating = makeWindow(*x, true);
    // Absence can't be polled for, as the check would pass at once; the pause gives the window
    // manager time to assign a desktop if it were going to.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(desktop->windowDesktop(floating).has_value());
    EXPECT_TRUE(desktop->isOnCurrentDesktop(floating));
    xcb_destroy_window(x->get(), managed);
    xcb_destroy_window(x->get(), floating);
    x->flush();
}
