/*
 * Stores one bubble keyframe as JSON and reads it back under the same five keys. The reader
 * fetches the keys one by one and builds the keyframe only at the end, from values already
 * decoded.
 */
#include "session/BubbleKeyframe.h"

#include "session/DecodeTry.h"
#include "session/SessionJson.h"

namespace norvale {

using platform::Decoded;
using platform::Json;

Json BubbleKeyframe::toJson() const {
    return Json{{"t", numberJson(t)}, {"center", pointToJson(center)}, {"size", numberJson(size)},
                {"visible", visible}, {"framing", framing.toJson()}};
}

Decoded<BubbleKeyframe> BubbleKeyframe::fromJson(const Json& v, const std::string& path) {
    NORVALE_TRY(object, platform::ObjectReader::make(v, path));
    NORVALE_TRY(t, object->requiredDouble("t"));
    NORVALE_TRY(center, object->required<platform::Point>("center", platform::readPoint));
    NORVALE_TRY(size, object->requiredDouble("size"));
    NORVALE_TRY(visible, object->requiredBool("visible"));
    NORVALE_TRY(framing, object->optional<BubbleFraming>("framing", [](const Json& j, const std::string& p) {
        return BubbleFraming::fromJson(j, p);
    }));
    // The values go in by position, so they must follow the field order of the struct.
    return BubbleKeyframe{*t, *center, *size, *visible, framing->value_or(BubbleFraming{})};
}

}  // namespace norvale
