// The checks and clamps the editing operations apply: the minimum kept length, a time snapped
// into kept material and the limits of the two trim handles, all on the edited timeline as the
// list now stands.

#include "session/EditDecisionList.h"
#include "session/SpeedMapping.h"

namespace norvale {

using platform::MediaTime;

MediaTime EditDecisionList::editedLength() const {
    const std::vector<PlaybackPiece> pieces = playbackPieces();
    return pieces.empty() ? MediaTime::zero() : pieces.back().edited.end();
}

bool EditDecisionList::keepsMinimumLength() const {
    const MediaTime length = editedLength();
    return length > MediaTime::zero() && length >= minimumLength();
}

MediaTime EditDecisionList::keptTimeClamping(const MediaTime& time) const {
    if (const std::optional<MediaTime> kept = keptTime(time)) return *kept;
    const std::vector<platform::TimeRange> kept = keptRanges();
    if (!kept.empty()) return kept.back().end();
    return trimIn;
}

MediaTime EditDecisionList::clampedTrimStart(const MediaTime& proposed) const {
    const MediaTime length = editedLength();
    const MediaTime latest = clampedSourceTime(length - platform::min(length, minimumLength()));
    return platform::min(proposed, latest);
}

MediaTime EditDecisionList::clampedTrimEnd(const MediaTime& proposed) const {
    const MediaTime earliest = clampedSourceTime(platform::min(editedLength(), minimumLength()));
    return platform::max(proposed, earliest);
}

MediaTime EditDecisionList::clampedSourceTime(const MediaTime& edited) const {
    const std::vector<PlaybackPiece> pieces = playbackPieces();
    if (pieces.empty()) return trimOut;
    for (const PlaybackPiece& piece : pieces) {
        if (piece.edited.end() < edited) continue;
        const MediaTime offset = platform::max(edited - piece.edited.start, MediaTime::zero());
        const MediaTime scaled = SpeedMapping::sourceLength(offset, piece.rate);
        return piece.source.start + platform::min(piece.source.duration, scaled);
    }
    return pieces.back().source.end();
}

}  // namespace norvale
