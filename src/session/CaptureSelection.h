#pragma once
// The picker's answer: what to record, where it lies on screen and what it is called. Lives
// only in memory (picker model, coordinator, recording flow); it has no JSON form.

#include "session/CaptureSource.h"

#include <optional>
#include <string>

namespace norvale {

struct CaptureSelection {
    CaptureSource source;
    uint32_t displayID = 0;                    // the display on which the selection lies
    platform::Rect screenRect;                 // points, global model coordinates (origin bottom-left, y up)
    std::string title;                         // shown and logged
    std::optional<std::string> appBundleID;    // the owning application, when there is one

    // The rectangle compares by the area it covers, as CaptureSource's region does.
    friend bool operator==(const CaptureSelection& a, const CaptureSelection& b) {
        return a.source == b.source && a.displayID == b.displayID &&
               a.screenRect.standardized() == b.screenRect.standardized() && a.title == b.title &&
               a.appBundleID == b.appBundleID;
    }
};

size_t hashValue(const CaptureSelection& selection);

}  // namespace norvale

template <>
struct std::hash<norvale::CaptureSelection> {
    size_t operator()(const norvale::CaptureSelection& s) const { return norvale::hashValue(s); }
};
