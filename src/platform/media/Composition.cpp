/*
 * Keeps each track as an ordered list of segments and edits it by cutting at the wanted times,
 * then shifting, inserting or rescaling whole segments. `splitAt` prepares the boundaries for the
 * insert and scale methods, and `scaledTime` does the proportional arithmetic for cutting, scaling
 * and looking up source times. The edits check their arguments before touching the list, so a
 * refused edit leaves it as it was. `Composition` owns the tracks and numbers them.
 */
#include "platform/media/Composition.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace norvale::platform {

namespace {

// Euclid's algorithm on magnitudes. With one argument zero it returns the other, so a zero
// numerator reduces to 0/1 in `scaledTime`.
__int128 gcd128(__int128 a, __int128 b) {
    if (a < 0) a = -a;
    if (b < 0) b = -b;
    while (b != 0) {
        const __int128 r = a % b;
        a = b;
        b = r;
    }
    return a;
}

bool fitsInt64(__int128 v) {
    return v >= std::numeric_limits<int64_t>::min() && v <= std::numeric_limits<int64_t>::max();
}

}  // namespace

MediaTime scaledTime(const MediaTime& x, const MediaTime& numerator, const MediaTime& denominator) {
    // Requiring a positive denominator also rules out dividing by zero below.
    if (!x.isNumeric() || !numerator.isNumeric() || !denominator.isNumeric() || denominator.value <= 0)
        return MediaTime::invalid();
    // Cross-multiplies values and timescales into one integer fraction, in 128 bits because the
    // products can exceed 64. For 300/600 over 48000/48000 this is 14400000/28800000, which the
    // common divisor reduces to 1/2.
    __int128 n = static_cast<__int128>(numerator.value) * denominator.timescale;
    __int128 d = static_cast<__int128>(denominator.value) * numerator.timescale;
    const __int128 g = gcd128(n, d);
    if (g > 1) {
        n /= g;
        d /= g;
    }
    if (fitsInt64(n) && fitsInt64(d)) return x.multipliedByRatio(static_cast<int64_t>(n), static_cast<int64_t>(d));
    // The reduced fraction is still too large for 64-bit terms, so the ratio is taken in floating
    // point and may be rounded.
    return x.multipliedBy(numerator.seconds() / denominator.seconds());
}

bool CompositionTrack::hasMedia() const {
    return std::any_of(m_segments.begin(), m_segments.end(), [](const CompositionSegment& s) { return !s.isEmpty(); });
}

MediaTime CompositionTrack::end() const {
    return m_segments.empty() ? MediaTime::zero() : m_segments.back().target.end();
}

void CompositionTrack::splitAt(const MediaTime& t) {
    for (size_t i = 0; i < m_segments.size(); ++i) {
        // A copy, because the element is overwritten below and the insertion may move the vector's
        // storage.
        const CompositionSegment s = m_segments[i];
        // Both comparisons are strict: a time already on a boundary needs no cut, and cutting
        // there would leave a segment of zero length.
        if (!(t > s.target.start && t < s.target.end())) continue;
        const MediaTime elapsed = t - s.target.start;
        CompositionSegment first = s;
        CompositionSegment second = s;
        first.target = TimeRange{s.target.start, elapsed};
        second.target = TimeRange::fromStartEnd(t, s.target.end());
        if (!s.isEmpty()) {
            // The source is cut in the same proportion as the target. With 4 s of source on 2 s of
            // timeline, a cut 0.5 s in falls 1 s into the source, so both halves keep the speed of
            // the whole.
            const MediaTime sourceElapsed = scaledTime(elapsed, s.source.duration, s.target.duration);
            first.source = TimeRange{s.source.start, sourceElapsed};
            // The second half runs to the original source end, so any rounding of the cut point
            // neither drops nor repeats source time.
            second.source = TimeRange::fromStartEnd(s.source.start + sourceElapsed, s.source.end());
        }
        m_segments[i] = first;
        m_segments.insert(m_segments.begin() + static_cast<std::ptrdiff_t>(i) + 1, second);
        return;
    }
}

bool CompositionTrack::insertTimeRange(const TimeRange& range, const std::shared_ptr<const Asset>& asset,
                                       const AssetTrack& track, const MediaTime& at) {
    if (!range.isValid() || range.isEmpty() || !at.isNumeric() || at < MediaTime::zero() || !asset) return false;
    if (track.mediaType != m_mediaType) return false;
    if (!TimeRange{track.start, track.duration}.containsRange(range)) return false;
    // Asset identity is judged by path, so another `Asset` object for the same file is accepted.
    if (m_sourceTrack && (m_sourceTrack->trackId != track.trackId || m_asset->path() != asset->path())) return false;
    const MediaTime trackEnd = end();
    // Fills the gap first, so the track then ends at `at` and the new segment is appended behind
    // it.
    if (at > trackEnd) insertEmptyTimeRange(TimeRange::fromStartEnd(trackEnd, at));
    // After the cut no segment straddles `at`, and shifting whole segments is enough. Inserting 1
    // s at 1 into a segment covering 0–2 leaves 0–1, the new 1–2, and the old remainder at 2–3.
    splitAt(at);
    // Source and target have equal lengths, so inserted media starts out at normal speed.
    const CompositionSegment inserted{range, TimeRange{at, range.duration}};
    auto position = std::find_if(m_segments.begin(), m_segments.end(),
                                 [&](const CompositionSegment& s) { return s.target.start >= at; });
    for (auto it = position; it != m_segments.end(); ++it) it->target.start = it->target.start + range.duration;
    m_segments.insert(position, inserted);
    m_asset = asset;
    m_sourceTrack = track;
    return true;
}

bool CompositionTrack::insertEmptyTimeRange(const TimeRange& range) {
    if (!range.isValid() || range.isEmpty() || range.start < MediaTime::zero()) return false;
    const MediaTime trackEnd = end();
    // The stretch begins at the track's end, not at `range.start`: with the end at 2 s, a range of
    // 3–5 s makes 2–5 s empty.
    if (range.start >= trackEnd) {
        // Past the end: one empty stretch from the end on, merged with an empty last segment.
        const TimeRange target = TimeRange::fromStartEnd(trackEnd, range.end());
        if (!m_segments.empty() && m_segments.back().isEmpty())
            m_segments.back().target.duration = m_segments.back().target.duration + target.duration;
        else
            m_segments.push_back(CompositionSegment{TimeRange::invalid(), target});
        return true;
    }
    splitAt(range.start);
    auto position = std::find_if(m_segments.begin(), m_segments.end(),
                                 [&](const CompositionSegment& s) { return s.target.start >= range.start; });
    for (auto it = position; it != m_segments.end(); ++it) it->target.start = it->target.start + range.duration;
    m_segments.insert(position, CompositionSegment{TimeRange::invalid(), range});
    return true;
}

bool CompositionTrack::scaleTimeRange(const TimeRange& range, const MediaTime& duration) {
    if (!range.isValid() || range.isEmpty() || !duration.isNumeric() || duration <= MediaTime::zero()) return false;
    if (range.end() > end()) return false;
    // Cutting at both ends leaves each segment wholly inside or wholly outside the range.
    splitAt(range.start);
    splitAt(range.end());
    const MediaTime shift = duration - range.duration;
    for (CompositionSegment& s : m_segments) {
        // Later segments move by the change in length; those inside are scaled about the range's
        // start. Squeezing 2–4 s to 1 s puts a segment at 3–4 s on 2.5–3 s, and one starting at 4
        // s on 3 s.
        if (s.target.start >= range.end()) {
            s.target.start = s.target.start + shift;
        } else if (s.target.start >= range.start) {
            s.target.start = range.start + scaledTime(s.target.start - range.start, duration, range.duration);
            s.target.duration = scaledTime(s.target.duration, duration, range.duration);
        }
    }
    return true;
}

std::optional<MediaTime> CompositionTrack::sourceTime(const MediaTime& t) const {
    for (const CompositionSegment& s : m_segments) {
        if (!s.target.containsTime(t)) continue;
        if (s.isEmpty()) return std::nullopt;
        return s.source.start + scaledTime(t - s.target.start, s.source.duration, s.target.duration);
    }
    return std::nullopt;
}

CompositionTrack& Composition::addMutableTrack(MediaType mediaType) {
    // The tracks are held by pointer, so the returned reference survives later growth of the
    // vector. The counter only goes up, so the number of a removed track is not given out again.
    m_tracks.push_back(std::make_shared<CompositionTrack>(m_nextTrackId++, mediaType));
    return *m_tracks.back();
}

void Composition::removeTrack(int trackId) {
    std::erase_if(m_tracks, [&](const auto& t) { return t->trackId() == trackId; });
}

const CompositionTrack* Composition::track(int trackId) const {
    // A linear search; the returned pointer is borrowed, and null means that no track has this
    // number.
    for (const auto& t : m_tracks)
        if (t->trackId() == trackId) return t.get();
    return nullptr;
}

std::vector<const CompositionTrack*> Composition::tracks(MediaType type) const {
    std::vector<const CompositionTrack*> out;
    for (const auto& t : m_tracks)
        if (t->mediaType() == type) out.push_back(t.get());
    return out;
}

MediaTime Composition::duration() const {
    // Starts from zero, which is also the result when there are no tracks.
    MediaTime longest = MediaTime::zero();
    for (const auto& t : m_tracks) longest = max(longest, t->end());
    return longest;
}

}  // namespace norvale::platform
