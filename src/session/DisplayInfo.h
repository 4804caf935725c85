#pragma once
// One connected display as the application describes it; frames in model coordinates
// (points, origin at the bottom-left corner of the main display, y up).

#include "platform/core/Geometry.h"

#include <QString>

#include <cstdint>

namespace norvale {

struct DisplayInfo {
    uint32_t id = 0;
    QString name;
    platform::Rect frame;
    double scale = 1;              // pixels per point
    bool isMain = false;
    double safeAreaTopInset = 0;   // points hidden under a display housing at the top
    friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

}  // namespace norvale
