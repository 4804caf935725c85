/*
 * Turns a record into one flat JSON object and back: the payload writes its own keys, a tag is set
 * beside them, and reading uses that tag to choose the decoder that gets the same object.
 */
#include "session/BubbleTrackRecord.h"

#include "session/DecodeTry.h"
#include "session/SessionJson.h"

namespace norvale {

using platform::Decoded;
using platform::Json;

const char* rawValue(BubbleTrackRecord::RecordType type) {
    return type == BubbleTrackRecord::RecordType::style ? "style" : "keyframe";
}

Json BubbleTrackRecord::toJson() const {
    Json json = std::visit([](const auto& p) { return p.toJson(); }, payload);
    // Set after the payload has been written, so the record's tag replaces any payload value under
    // that key.
    json["type"] = rawValue(type());
    return json;
}

Decoded<BubbleTrackRecord> BubbleTrackRecord::fromJson(const Json& v, const std::string& path) {
    NORVALE_TRY(object, platform::ObjectReader::make(v, path));
    NORVALE_TRY(type, object->requiredString("type"));
    if (*type == "style") {
        NORVALE_TRY(style, BubbleStyle::fromJson(v, path));
        return BubbleTrackRecord::style(*style);
    }
    if (*type == "keyframe") {
        NORVALE_TRY(keyframe, BubbleKeyframe::fromJson(v, path));
        return BubbleTrackRecord::keyframe(*keyframe);
    }
    // The error points at the tag itself, not at the whole record.
    return platform::unexpected(platform::dataCorrupted(object->pathOf("type"),
                                                        "Cannot initialize RecordType from invalid String value " + *type));
}

}  // namespace norvale
