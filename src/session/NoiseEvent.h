#pragma once
// One change of the noise state during a take, as a line of "noise.jsonl".

#include "platform/core/Json.h"
#include "session/NoiseIndicator.h"
#include "session/ValueHash.h"

namespace norvale {

struct NoiseEvent {
    double t = 0;   // recording time of the change, in seconds
    NoiseIndicator state;

    platform::Json toJson() const;
    static platform::Decoded<NoiseEvent> fromJson(const platform::Json& json, const std::string& path = {});

    friend bool operator==(const NoiseEvent&, const NoiseEvent&) = default;
};

}  // namespace norvale

template <>
struct std::hash<norvale::NoiseEvent> {
    size_t operator()(const norvale::NoiseEvent& e) const {
        return norvale::detail::hashCombine(norvale::detail::hashDouble(e.t), std::hash<norvale::NoiseIndicator>()(e.state));
    }
};
