#pragma once
// One change of whether the recorded Space is the active one on its display, one line of
// "spaces.jsonl". `t` is seconds of recording time since the take's anchor.

#include "platform/core/Json.h"

#include <cstddef>
#include <string>

namespace norvale {

struct SpaceEvent {
    double t = 0;
    bool onSpace = false;

    platform::Json toJson() const;
    // Both keys required, other keys ignored; `t` is taken as stored.
    static platform::Decoded<SpaceEvent> fromJson(const platform::Json& v, const std::string& path = {});

    friend bool operator==(const SpaceEvent&, const SpaceEvent&) = default;
};

size_t hashValue(const SpaceEvent& event);

}  // namespace norvale

template <>
struct std::hash<norvale::SpaceEvent> {
    size_t operator()(const norvale::SpaceEvent& e) const { return norvale::hashValue(e); }
};
