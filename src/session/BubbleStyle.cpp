/*
 * Applies the bubble's size limits, and stores, reads and hashes its style. Reading fills a
 * default style key by key and returns the first error instead of the partly filled style. A new
 * field has to be added to the writer, the reader and the hash alike, since each lists the fields
 * by hand.
 */
#include "session/BubbleStyle.h"

#include "session/SessionJson.h"
#include "session/ValueHash.h"

#include <algorithm>
#include <cmath>

namespace norvale {

using platform::Json;
using platform::unexpected;

double BubbleStyle::clampedSize(double value) {
    // Tested first because std::clamp would let NaN through. Infinity also gives the default
    // rather than the maximum: 0.05 becomes 0.12, 0.9 becomes 0.45 and infinity 0.24.
    if (!std::isfinite(value)) return kDefaultSize;
    return std::clamp(value, kMinSize, kMaxSize);
}

Json BubbleStyle::toJson() const {
    return Json{{"size", numberJson(size)},       {"cornerRadius", numberJson(cornerRadius)},
                {"shadow", shadow.toJson()},      {"mirror", mirror},
                {"center", pointToJson(center)},  {"visible", visible},
                {"framing", framing.toJson()}};
}

platform::Decoded<BubbleStyle> BubbleStyle::fromJson(const Json& v, const std::string& path) {
    auto object = platform::ObjectReader::make(v, path);
    if (!object) return unexpected(object.error());
    BubbleStyle style;
    auto size = object->requiredDouble("size");
    if (!size) return unexpected(size.error());
    style.size = *size;
    auto cornerRadius = object->requiredDouble("cornerRadius");
    if (!cornerRadius) return unexpected(cornerRadius.error());
    style.cornerRadius = *cornerRadius;
    // The nested shadow has its own reader, and an error in it fails the whole style.
    auto shadow = object->required<BubbleShadow>("shadow", BubbleShadow::fromJson);
    if (!shadow) return unexpected(shadow.error());
    style.shadow = *shadow;
    auto mirror = object->requiredBool("mirror");
    if (!mirror) return unexpected(mirror.error());
    style.mirror = *mirror;
    auto center = object->required<platform::Point>("center", platform::readPoint);
    if (!center) return unexpected(center.error());
    style.center = *center;
    auto visible = object->requiredBool("visible");
    if (!visible) return unexpected(visible.error());
    style.visible = *visible;
    auto framing = object->optional<BubbleFraming>("framing", BubbleFraming::fromJson);
    // An absent key is no error but an empty optional, which the next line turns into the default
    // framing; a reported error still rejects the style.
    if (!framing) return unexpected(framing.error());
    style.framing = framing->value_or(BubbleFraming{});
    return style;
}

// Covers the fields that operator== compares, with the centre taken as its two coordinates, so
// that styles differing in just one of them can hash apart.
size_t hashValue(const BubbleStyle& s) {
    using detail::hashCombine;
    using detail::hashDouble;
    size_t h = hashDouble(s.size);
    h = hashCombine(h, hashDouble(s.cornerRadius));
    h = hashCombine(h, hashValue(s.shadow));
    h = hashCombine(h, std::hash<bool>{}(s.mirror));
    h = hashCombine(h, hashDouble(s.center.x));
    h = hashCombine(h, hashDouble(s.center.y));
    h = hashCombine(h, std::hash<bool>{}(s.visible));
    return hashCombine(h, hashValue(s.framing));
}

}  // namespace norvale
