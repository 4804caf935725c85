#pragma once
// Reading the X server's window tree from the test's own connection, and waiting on the Qt
// event loop for a condition, bounded so a fault fails instead of hanging.

#include "platform/x11/XcbConnection.h"
#include "support/EventLoop.h"

#include <QCoreApplication>
#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

namespace norvale::testing {

// The children of the root from bottom to top.
std::vector<uint32_t> rootChildren(platform::XcbConnection& x);
// The root child that holds `window` (its window-manager frame, or itself).
uint32_t topLevelAncestor(platform::XcbConnection& x, uint32_t window);
// Whether the window is mapped and viewable.
bool isViewable(platform::XcbConnection& x, uint32_t window);
// The window's depth in bits, 0 when it is gone.
int depth(platform::XcbConnection& x, uint32_t window);
// Position of `window` among `children`, or -1.
int stackIndex(const std::vector<uint32_t>& children, uint32_t window);

// What the screen shows in the rectangle, from the root window.
QImage grabScreen(int x, int y, int w, int h);
// Whether two colours differ by at most `tolerance` in each channel.
bool near(QRgb a, QRgb b, int tolerance = 24);

// Makes an override-redirect window of another client (the test's connection), mapped, that
// reports the events of `eventMask` to that connection.
uint32_t mapForeignOverrideWindow(platform::XcbConnection& x, int px, int py, int w, int h, uint32_t eventMask = 0);

}  // namespace norvale::testing
