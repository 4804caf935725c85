#pragma once
// A virtual desktop ("Space") the picker can offer: the desktop current on a display, or a
// desktop that one application's full-screen window fills.

#include <QString>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace norvale {

struct SpaceInfo {
    struct Desktop {
        std::optional<int> index;   // never known from what the desktop tells us
        friend bool operator==(const Desktop&, const Desktop&) = default;
    };
    struct FullScreen {
        QString appName;
        uint32_t windowID = 0;
        friend bool operator==(const FullScreen&, const FullScreen&) = default;
    };
    using Kind = std::variant<Desktop, FullScreen>;

    QString id;                     // "current-<display>" or "full-screen-<window>"
    uint32_t displayID = 0;
    Kind kind;
    bool isCurrent = false;
    std::vector<uint32_t> windowIDs;
    std::vector<QString> appBundleIDs;   // each once, in first-seen order
    friend bool operator==(const SpaceInfo&, const SpaceInfo&) = default;
};

}  // namespace norvale
