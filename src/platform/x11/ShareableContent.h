#pragma once
// What the desktop offers for recording right now: its displays (monitors), the top-level
// windows of every virtual desktop, the applications that own them and the current desktop.
// Frames are in X11 root coordinates (origin top-left of the root window, y down); the capture
// layer converts them with the layout's X11RootSpace.

#include "platform/core/Expected.h"
#include "platform/core/Geometry.h"
#include "platform/x11/X11RootSpace.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace norvale::platform {

struct ShareableApplication {
    int32_t processID = 0;       // 0 when the windows do not say (_NET_WM_PID missing)
    QString applicationName;     // the class part of WM_CLASS
    QString bundleIdentifier;    // the desktop's application id where one is known, else the class
    friend bool operator==(const ShareableApplication&, const ShareableApplication&) = default;
};

struct ShareableDisplay {
    uint32_t displayID = 0;      // the monitor's name atom: unique while the server runs
    QString name;                // the monitor's name ("DP-1")
    Rect frame;                  // root coordinates
    double pointPixelScale = 1;  // X11 points are pixels
    bool isPrimary = false;
    double safeAreaTopInset = 0; // no display housing to avoid on X11
    friend bool operator==(const ShareableDisplay&, const ShareableDisplay&) = default;
};

struct ShareableWindow {
    uint32_t windowID = 0;                                // the client window's XID
    std::optional<QString> title;                         // absent when the window has no name
    std::optional<ShareableApplication> owningApplication;
    Rect frame;                                           // root coordinates, with the decoration
    int32_t windowLayer = 0;                              // 0 for normal windows and dialogs
    bool isOnScreen = false;                              // mapped and on the current desktop
    std::optional<uint32_t> desktop;                      // _NET_WM_DESKTOP; kAllDesktops for sticky
    double pointPixelScale = 1;                           // X11 points are pixels; 0 when unknown
    friend bool operator==(const ShareableWindow&, const ShareableWindow&) = default;
};

inline constexpr uint32_t kAllDesktops = 0xFFFFFFFFu;
inline constexpr int32_t kOtherWindowLayer = 1;           // docks, menus, panels, splash screens

struct DisplayLayout {
    std::vector<ShareableDisplay> displays;   // in the server's monitor order
    X11RootSpace rootSpace;                   // from the primary monitor
    friend bool operator==(const DisplayLayout&, const DisplayLayout&) = default;
};

struct ShareableContent {
    DisplayLayout layout;
    std::vector<ShareableWindow> windows;            // in the window manager's client-list order
    std::vector<ShareableApplication> applications;  // the owners of those windows, each once
    std::vector<uint32_t> onScreenOrder;             // windows on screen, front to back
    std::optional<uint32_t> currentDesktop;          // absent without a window manager
    friend bool operator==(const ShareableContent&, const ShareableContent&) = default;
};

// Why the desktop's content could not be read.
struct ContentError {
    enum class Code {
        userDeclined,   // the desktop refused access to the screen (a portal's answer)
        failed,         // anything else; `message` says what
    };
    Code code = Code::failed;
    QString message;
    friend bool operator==(const ContentError&, const ContentError&) = default;
};
QString description(const ContentError& error);

}  // namespace norvale::platform
