#pragma once
// One line of "bubble.jsonl": the bubble's style at the start of the take, or a keyframe.
// On disk the payload's keys share one object with "type".

#include "platform/core/Json.h"
#include "session/BubbleKeyframe.h"
#include "session/BubbleStyle.h"

#include <variant>

namespace norvale {

struct BubbleTrackRecord {
    enum class RecordType { style, keyframe };

    std::variant<BubbleStyle, BubbleKeyframe> payload;

    static BubbleTrackRecord style(BubbleStyle s) { return {std::move(s)}; }
    static BubbleTrackRecord keyframe(BubbleKeyframe k) { return {std::move(k)}; }
    RecordType type() const { return payload.index() == 0 ? RecordType::style : RecordType::keyframe; }
    const BubbleStyle* styleIf() const { return std::get_if<BubbleStyle>(&payload); }
    const BubbleKeyframe* keyframeIf() const { return std::get_if<BubbleKeyframe>(&payload); }

    platform::Json toJson() const;
    // "type" must be exactly "style" or "keyframe".
    static platform::Decoded<BubbleTrackRecord> fromJson(const platform::Json& v, const std::string& path = {});

    friend bool operator==(const BubbleTrackRecord&, const BubbleTrackRecord&) = default;
};

// "style" or "keyframe".
const char* rawValue(BubbleTrackRecord::RecordType type);

}  // namespace norvale
