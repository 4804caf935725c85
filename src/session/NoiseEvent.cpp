/*
 * Converts a noise event to and from JSON, leaving the nested state to NoiseIndicator.
 */
#include "session/NoiseEvent.h"

namespace norvale {

using platform::Json;

Json NoiseEvent::toJson() const { return Json{{"state", state.toJson()}, {"t", t}}; }

platform::Decoded<NoiseEvent> NoiseEvent::fromJson(const Json& json, const std::string& path) {
    auto object = platform::ObjectReader::make(json, path);
    if (!object) return platform::unexpected(object.error());
    // The first failure is returned, so when both keys are bad the error is about "t". Neither key
    // has a default.
    auto t = object->requiredDouble("t");
    if (!t) return platform::unexpected(t.error());
    auto state = object->required<NoiseIndicator>("state", [](const Json& v, const std::string& p) {
        return NoiseIndicator::fromJson(v, p);
    });
    if (!state) return platform::unexpected(state.error());
    return NoiseEvent{*t, *state};
}

}  // namespace norvale
