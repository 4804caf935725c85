#pragma once
// Include in a test program of real windows: the Qt application then runs on the X server of
// the test environment (xcb) instead of the offscreen platform that model tests use. It sets
// the platform before main() makes the application.

#include <cstdlib>

namespace norvale::testing {

inline const bool kUsesXcbPlatform = [] {
    if (std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "xcb", 1);
    return true;
}();

}  // namespace norvale::testing
