// The edited timeline derived from a list: the trimmed ends and cuts removed, sped-up stretches
// shortened. Nothing is cached; every call derives its answer from the list as it stands.

#include "session/EditDecisionList.h"
#include "session/SpeedMapping.h"

namespace norvale {

using platform::MediaTime;
using platform::TimeRange;

namespace {

// Piece lengths and editedTime() share this conversion, so a position inside a piece and the
// length of that piece come from the same formula.
MediaTime sourceToEdited(const MediaTime& duration, double rate) { return SpeedMapping::mappedLength(duration, rate); }
MediaTime editedToSource(const MediaTime& offset, double rate) { return SpeedMapping::sourceLength(offset, rate); }

}  // namespace

std::vector<TimeRange> EditDecisionList::allCuts() const {
    std::vector<TimeRange> all = cuts;
    for (const SuggestedCut& s : suggestedCuts) {
        if (s.applied) all.push_back(s.range);
    }
    // keptRanges() walks the result once with a single cursor, so it depends on the cuts being
    // merged and ascending.
    return mergedRanges(std::move(all), trimRange());
}

std::vector<TimeRange> EditDecisionList::keptRanges() const {
    std::vector<TimeRange> kept;
    // The cursor marks where kept material resumes. With trims at 0 and 10 and cuts 2 to 4 and 8
    // to 10, it yields 0 to 2, moves to 4, yields 4 to 8 and moves to 10, leaving no tail.
    MediaTime cursor = trimIn;
    for (const TimeRange& cut : allCuts()) {
        if (cut.start > cursor) kept.push_back(TimeRange::fromStartEnd(cursor, cut.start));
        if (cut.end() >= cursor) cursor = cut.end();
    }
    if (trimOut > cursor) kept.push_back(TimeRange::fromStartEnd(cursor, trimOut));
    return kept;
}

// Splits the kept ranges wherever the speed changes. If 0 to 10 is kept and 4 to 8 runs at a rate
// that halves its length, the pieces are source 0 to 4, 4 to 8 and 8 to 10, at edited 0 to 4, 4 to
// 6 and 6 to 8.
std::vector<PlaybackPiece> EditDecisionList::playbackPieces() const {
    std::vector<PlaybackPiece> pieces;
    // Runs along the edited timeline. Each piece starts where the last one ended, so cuts in the
    // source leave no gap there.
    MediaTime cursor = MediaTime::zero();
    auto appendPlain = [&](const MediaTime& from, const MediaTime& to) {
        if (!(to > from)) return;
        const TimeRange source = TimeRange::fromStartEnd(from, to);
        pieces.push_back({source, 1.0, {cursor, source.duration}});
        cursor = pieces.back().edited.end();
    };

    // The kept ranges ascend and the speeds are stored sorted by start: one pass over both, from
    // the first speed that can still reach the kept range to the first that starts past it.
    size_t firstSpeed = 0;
    // firstSpeed carries over and does not move back, since a speed that ends by this start cannot
    // reach a later range. A speed that spans a cut is kept and gives a piece on both sides.
    for (const TimeRange& kept : keptRanges()) {
        const MediaTime keptEnd = kept.end();
        MediaTime position = kept.start;
        while (firstSpeed < speeds.size() && !(speeds[firstSpeed].range.end() > kept.start)) ++firstSpeed;
        for (size_t i = firstSpeed; i < speeds.size(); ++i) {
            const SpeedRange& speed = speeds[i];
            if (!(speed.range.start < keptEnd)) break;
            const MediaTime speedEnd = speed.range.end();
            if (!(speedEnd > kept.start)) continue;
            const MediaTime overlapStart = platform::max(kept.start, speed.range.start);
            const MediaTime overlapEnd = platform::min(keptEnd, speedEnd);
            if (overlapStart > position) appendPlain(position, overlapStart);
            const TimeRange source = TimeRange::fromStartEnd(overlapStart, overlapEnd);
            const MediaTime editedDuration = sourceToEdited(source.duration, speed.rate);
            if (editedDuration > MediaTime::zero()) {
                pieces.push_back({source, speed.rate, {cursor, editedDuration}});
                cursor = pieces.back().edited.end();
            }
            // Moves on even when no piece was added, or a stretch that maps to no length would be
            // played at normal speed.
            position = overlapEnd;
        }
        if (keptEnd > position) appendPlain(position, keptEnd);
    }
    return pieces;
}

// The ranges returned lie on the edited timeline; source times only decide where to join. Source
// pieces 0 to 4 and 4 to 8 give one segment, and a piece starting at 10 opens the next.
std::vector<TimeRange> EditDecisionList::sourceSegments() const {
    std::vector<TimeRange> segments;
    std::optional<MediaTime> previousSourceEnd;
    for (const PlaybackPiece& piece : playbackPieces()) {
        if (!segments.empty() && previousSourceEnd && piece.source.start == *previousSourceEnd) {
            segments.back() = TimeRange::fromStartEnd(segments.back().start, piece.edited.end());
        } else {
            segments.push_back(piece.edited);
        }
        previousSourceEnd = piece.source.end();
    }
    return segments;
}

MediaTime EditDecisionList::sourceTime(const MediaTime& edited) const {
    const std::vector<PlaybackPiece> pieces = playbackPieces();
    if (pieces.empty()) return trimIn;
    for (const PlaybackPiece& piece : pieces) {
        // Ends are exclusive, so an edited time on the seam of a cut maps to the source after the
        // cut.
        if (!(piece.edited.end() > edited)) continue;
        const MediaTime offset = platform::max(edited - piece.edited.start, MediaTime::zero());
        const MediaTime scaled = editedToSource(offset, piece.rate);
        // The cap stops a converted offset from running past the piece into removed material.
        return piece.source.start + platform::min(scaled, piece.source.duration);
    }
    // Times at or past the edited end stop at the end of the last piece.
    return pieces.back().source.end();
}

std::optional<MediaTime> EditDecisionList::editedTime(const MediaTime& source) const {
    for (const PlaybackPiece& piece : playbackPieces()) {
        if (piece.source.containsTime(source)) {
            return piece.edited.start + sourceToEdited(source - piece.source.start, piece.rate);
        }
        // Pieces ascend in source time: a time before this one fell into a trim or a cut.
        if (source < piece.source.start) return std::nullopt;
    }
    return std::nullopt;
}

// With 0 to 2 and 4 to 8 kept, 1 stays 1, both 2 and 3 move to 4, and 8 gives nothing because no
// kept range ends after it.
std::optional<MediaTime> EditDecisionList::keptTime(const MediaTime& atOrAfter) const {
    for (const TimeRange& kept : keptRanges()) {
        if (kept.end() > atOrAfter) return atOrAfter >= kept.start ? atOrAfter : kept.start;
    }
    return std::nullopt;
}

}  // namespace norvale
