#pragma once
// One window the picker offers, grouped by where it lives; frame in model coordinates.

#include "platform/core/Geometry.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace norvale {

struct WindowGroup {
    struct FullScreen {
        uint32_t displayID = 0;
        friend bool operator==(const FullScreen&, const FullScreen&) = default;
    };
    struct ThisSpace {
        friend bool operator==(const ThisSpace&, const ThisSpace&) = default;
    };
    struct OtherSpaces {
        friend bool operator==(const OtherSpaces&, const OtherSpaces&) = default;
    };
    // A full-screen window on another virtual desktop of that display; a window on the current
    // desktop; any other window that is not on screen.
    std::variant<FullScreen, ThisSpace, OtherSpaces> value{ThisSpace{}};

    static WindowGroup fullScreen(uint32_t displayID) { return {FullScreen{displayID}}; }
    static WindowGroup thisSpace() { return {ThisSpace{}}; }
    static WindowGroup otherSpaces() { return {OtherSpaces{}}; }
    friend bool operator==(const WindowGroup&, const WindowGroup&) = default;
};

struct WindowInfo {
    uint32_t id = 0;
    QString title;                     // as the window reports it, not trimmed
    QString appName;                   // empty without an owning application
    std::optional<QString> bundleID;
    int32_t pid = 0;                   // 0 when unknown
    platform::Rect frame;
    bool isOnScreen = false;
    WindowGroup group;
    friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

}  // namespace norvale
