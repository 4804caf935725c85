/*
 * Converts the bubble's shadow to and from JSON and hashes it. Reading stops at the first key that
 * fails and passes that error on unchanged, so a shadow comes out only when all its values were
 * read.
 */
#include "session/BubbleShadow.h"

#include "session/SessionJson.h"
#include "session/ValueHash.h"

namespace norvale {

using platform::Json;

Json BubbleShadow::toJson() const {
    return Json{{"enabled", enabled}, {"opacity", numberJson(opacity)}, {"blur", numberJson(blur)},
                {"yOffset", numberJson(yOffset)}};
}

platform::Decoded<BubbleShadow> BubbleShadow::fromJson(const Json& v, const std::string& path) {
    auto object = platform::ObjectReader::make(v, path);
    if (!object) return platform::unexpected(object.error());
    auto enabled = object->requiredBool("enabled");
    if (!enabled) return platform::unexpected(enabled.error());
    auto opacity = object->requiredDouble("opacity");
    if (!opacity) return platform::unexpected(opacity.error());
    auto blur = object->requiredDouble("blur");
    if (!blur) return platform::unexpected(blur.error());
    auto yOffset = object->requiredDouble("yOffset");
    if (!yOffset) return platform::unexpected(yOffset.error());
    // Three neighbouring fields are doubles, so swapping two of them here would still compile and
    // quietly mix up opacity, blur and offset.
    return BubbleShadow{*enabled, *opacity, *blur, *yOffset};
}

// Takes in the same fields that operator== compares; a new field belongs in both JSON methods and
// here.
size_t hashValue(const BubbleShadow& s) {
    using detail::hashCombine;
    using detail::hashDouble;
    size_t h = std::hash<bool>{}(s.enabled);
    h = hashCombine(h, hashDouble(s.opacity));
    h = hashCombine(h, hashDouble(s.blur));
    return hashCombine(h, hashDouble(s.yOffset));
}

}  // namespace norvale
