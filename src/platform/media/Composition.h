#pragma once
// An edited movie made of pieces of other movies: tracks whose segments each lay a range of one
// source track onto the composition's timeline (stretched or squeezed when the two lengths
// differ) or leave a stretch empty. Nothing is read here: a reader pulls the source frames
// through the mapping later. Built on one thread, then read-only and shared by its readers.

#include "platform/core/TimeRange.h"
#include "platform/media/Asset.h"

#include <memory>
#include <optional>
#include <vector>

namespace norvale::platform {

struct CompositionSegment {
    TimeRange source;   // invalid for an empty segment
    TimeRange target;   // where the segment lies on the composition's timeline
    bool isEmpty() const { return !source.isValid(); }
    friend bool operator==(const CompositionSegment&, const CompositionSegment&) = default;
};

class CompositionTrack {
public:
    CompositionTrack(int trackId, MediaType mediaType) : m_trackId(trackId), m_mediaType(mediaType) {}

    int trackId() const { return m_trackId; }
    MediaType mediaType() const { return m_mediaType; }
    // The source of the inserted media; one asset track per composition track. Null while empty.
    const std::shared_ptr<const Asset>& asset() const { return m_asset; }
    const std::optional<AssetTrack>& sourceTrack() const { return m_sourceTrack; }
    // In timeline order, touching one another from zero.
    const std::vector<CompositionSegment>& segments() const { return m_segments; }
    bool hasMedia() const;
    // The end of the last segment.
    MediaTime end() const;

    // Lays `range` of `track` in at `at`, moving what lies from `at` on later by its length. A
    // point past the end is reached with an empty segment. False (nothing changed) for an
    // invalid or empty range, a range outside the track, a track other than the one already
    // inserted, or a point before zero.
    bool insertTimeRange(const TimeRange& range, const std::shared_ptr<const Asset>& asset, const AssetTrack& track,
                         const MediaTime& at);
    // An empty stretch at `range.start`, moving what lies from there on later.
    bool insertEmptyTimeRange(const TimeRange& range);
    // Stretches or squeezes what lies in `range` to `duration`, moving what follows.
    bool scaleTimeRange(const TimeRange& range, const MediaTime& duration);

    // Where the source shows at composition time `t`: the segment's source start plus the
    // elapsed time scaled by the segment's ratio. None in an empty segment or past the end.
    std::optional<MediaTime> sourceTime(const MediaTime& t) const;

private:
    // Splits the segment containing `t` so that a segment starts exactly there.
    void splitAt(const MediaTime& t);

    int m_trackId;
    MediaType m_mediaType;
    std::shared_ptr<const Asset> m_asset;
    std::optional<AssetTrack> m_sourceTrack;
    std::vector<CompositionSegment> m_segments;
};

class Composition {
public:
    // A new empty track with the next free identifier (1, 2, …).
    CompositionTrack& addMutableTrack(MediaType mediaType);
    void removeTrack(int trackId);
    const std::vector<std::shared_ptr<CompositionTrack>>& tracks() const { return m_tracks; }
    const CompositionTrack* track(int trackId) const;
    std::vector<const CompositionTrack*> tracks(MediaType type) const;
    // The end of the longest track.
    MediaTime duration() const;

private:
    std::vector<std::shared_ptr<CompositionTrack>> m_tracks;
    int m_nextTrackId = 1;
};

// `x` × `numerator` / `denominator`, exact where the numbers allow. The denominator is positive.
MediaTime scaledTime(const MediaTime& x, const MediaTime& numerator, const MediaTime& denominator);

}  // namespace norvale::platform
