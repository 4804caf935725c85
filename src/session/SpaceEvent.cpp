/*
 * Stores a SpaceEvent as a two-key JSON object, reads it back and hashes it. Reading stops at the
 * first problem and returns that error, so a partly filled event is never returned.
 */
#include "session/SpaceEvent.h"

#include "session/SessionJson.h"

#include <functional>

namespace norvale {

platform::Json SpaceEvent::toJson() const {
    return platform::Json{{"onSpace", onSpace}, {"t", numberJson(t)}};
}

platform::Decoded<SpaceEvent> SpaceEvent::fromJson(const platform::Json& v, const std::string& path) {
    auto object = platform::ObjectReader::make(v, path);
    if (!object) return platform::unexpected(object.error());
    auto t = object->requiredDouble("t");
    if (!t) return platform::unexpected(t.error());
    auto onSpace = object->requiredBool("onSpace");
    if (!onSpace) return platform::unexpected(onSpace.error());
    return SpaceEvent{*t, *onSpace};
}

size_t hashValue(const SpaceEvent& event) {
    const size_t a = std::hash<double>{}(event.t);
    // The shifts make the mix depend on `a`, so the flag alters more than the lowest bit.
    return a ^ (std::hash<bool>{}(event.onSpace) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

}  // namespace norvale
