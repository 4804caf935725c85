/*
 * Applies edits to the trim points, cuts, speeds and volumes. The trim setters store one new end
 * and then pass cuts and speeds through mergedRanges and normalizedSpeeds, which read the trim
 * range just stored, so that order matters. Speed and volume changes take another path:
 * withoutRange clears the span in the old entries, the new entry fills it, and sorting and joining
 * restore the list's order. Volumes are clipped to the duration instead of the trim range, so
 * moving a trim point leaves them alone.
 */
#include "session/EditDecisionList.h"

#include <algorithm>
#include <cmath>

namespace norvale {

using platform::MediaTime;
using platform::TimeRange;

namespace {

bool isUsableRange(const TimeRange& r) {
    return r.isValid() && r.start.isNumeric() && r.duration.isNumeric();
}

// The parts of `existing` outside `range`, in order; each part keeps its own value.
template <class Entry>
std::vector<Entry> withoutRange(const std::vector<Entry>& existing, const TimeRange& range) {
    // An entry that straddles the range yields two parts: 0 to 10 without 3 to 5 gives 0 to 3 and
    // 5 to 10. A fully covered entry yields none, and one wholly outside keeps its span because
    // min and max then pick its own ends.
    std::vector<Entry> result;
    const MediaTime rangeEnd = range.end();
    for (const Entry& entry : existing) {
        const MediaTime start = entry.range.start;
        const MediaTime end = entry.range.end();
        if (start < range.start) {
            Entry before = entry;
            before.range = TimeRange::fromStartEnd(start, platform::min(end, range.start));
            result.push_back(before);
        }
        if (end > rangeEnd) {
            Entry after = entry;
            after.range = TimeRange::fromStartEnd(platform::max(rangeEnd, start), end);
            result.push_back(after);
        }
    }
    return result;
}

template <class Entry>
void sortByStart(std::vector<Entry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.range.start < b.range.start; });
}

}  // namespace

// trimOut reads this->duration because the parameter of the same name may still be negative or
// non-numeric. The member is declared before trimOut, so it is already set here.
EditDecisionList::EditDecisionList(const MediaTime& duration, std::vector<SuggestedCut> suggested)
    : duration(duration.isNumeric() && duration > MediaTime::zero() ? duration : MediaTime::zero()),
      trimIn(MediaTime::zero()),
      trimOut(this->duration),
      suggestedCuts(std::move(suggested)) {}

void EditDecisionList::setTrimIn(const MediaTime& time) {
    if (!time.isNumeric()) return;
    MediaTime t = time;
    if (t < MediaTime::zero()) t = MediaTime::zero();
    const MediaTime latest = trimOut - minimumLength();
    if (t > latest) t = latest;
    trimIn = t;
    // Clipping discards: cuts and speeds outside the new range are gone, and widening the trim
    // later does not bring them back.
    cuts = mergedRanges(std::move(cuts), trimRange());
    speeds = normalizedSpeeds(std::move(speeds), trimRange());
}

void EditDecisionList::setTrimOut(const MediaTime& time) {
    if (!time.isNumeric()) return;
    MediaTime t = time;
    if (t > duration) t = duration;
    // Keeping the minimum length wins over staying inside the duration.
    const MediaTime earliest = trimIn + minimumLength();
    if (t < earliest) t = earliest;
    trimOut = t;
    cuts = mergedRanges(std::move(cuts), trimRange());
    speeds = normalizedSpeeds(std::move(speeds), trimRange());
}

void EditDecisionList::setSpeed(double rate, const TimeRange& range) {
    if (!range.isValid() || !range.start.isNumeric() || !range.duration.isNumeric() ||
        !(range.duration > MediaTime::zero())) {
        return;
    }
    double r = 1;
    // 1.234 becomes 1.23, 0.5 becomes 1 and 9 becomes 5. A non-finite rate leaves r at 1 and so
    // resets the range.
    if (std::isfinite(rate)) r = std::clamp(std::round(rate * 100) / 100, 1.0, 5.0);
    // Carving first lets the new rate win: with rate 2 over 0 to 10, setting 3 on 4 to 6 leaves 2,
    // 3, 2, and setting 2 there again merges everything back into one range.
    std::vector<SpeedRange> next = withoutRange(speeds, range);
    if (r != 1) next.push_back({range, r});
    speeds = normalizedSpeeds(std::move(next), trimRange());
}

void EditDecisionList::setVolume(float gain, const TimeRange& range) {
    if (!std::isfinite(gain) || !isUsableRange(range)) return;
    const TimeRange clipped = range.intersection({MediaTime::zero(), duration});
    if (!clipped.isValid() || !(clipped.duration > MediaTime::zero())) return;
    // 1.004 rounds to 100 / 100, which is exactly 1.0f, so the plain comparison below recognises
    // it as a reset.
    const float g = gain <= 0 ? 0.0f : std::round(std::min(gain, 2.0f) * 100.0f) / 100.0f;

    std::vector<VolumeAdjustment> next = withoutRange(volumes, clipped);
    if (g != 1.0f) next.push_back({clipped, g});
    sortByStart(next);

    // Only exact neighbours of equal gain join: a gap of any size keeps them apart.
    std::vector<VolumeAdjustment> result;
    for (const VolumeAdjustment& entry : next) {
        if (!result.empty() && result.back().gain == entry.gain && result.back().range.end() == entry.range.start) {
            result.back().range = TimeRange::fromStartEnd(result.back().range.start, entry.range.end());
        } else {
            result.push_back(entry);
        }
    }
    volumes = std::move(result);
}

std::vector<TimeRange> EditDecisionList::mergedRanges(std::vector<TimeRange> ranges, const TimeRange& bounds) {
    std::vector<TimeRange> clipped;
    for (const TimeRange& r : ranges) {
        if (!isUsableRange(r)) continue;
        const TimeRange inside = r.intersection(bounds);
        if (!inside.isValid() || !(inside.duration > MediaTime::zero())) continue;
        clipped.push_back(inside);
    }
    std::stable_sort(clipped.begin(), clipped.end(),
                     [](const TimeRange& a, const TimeRange& b) { return a.start < b.start; });
    std::vector<TimeRange> result;
    for (const TimeRange& r : clipped) {
        // With starts sorted, only the last result can meet r. The larger end is kept because r
        // may lie inside it: 1 to 10 followed by 2 to 4 stays 1 to 10.
        if (!result.empty() && r.start <= result.back().end()) {
            result.back() = TimeRange::fromStartEnd(result.back().start, platform::max(result.back().end(), r.end()));
        } else {
            result.push_back(r);
        }
    }
    return result;
}

std::vector<SpeedRange> EditDecisionList::normalizedSpeeds(std::vector<SpeedRange> speeds, const TimeRange& bounds) {
    std::vector<SpeedRange> clipped;
    for (const SpeedRange& s : speeds) {
        if (!isUsableRange(s.range) || s.rate == 1) continue;
        const TimeRange inside = s.range.intersection(bounds);
        if (!inside.isValid() || !(inside.duration > MediaTime::zero())) continue;
        clipped.push_back({inside, s.rate});
    }
    sortByStart(clipped);
    std::vector<SpeedRange> result;
    for (const SpeedRange& s : clipped) {
        SpeedRange* last = result.empty() ? nullptr : &result.back();
        // Overlapping ranges of different rates are left as they are, so a caller has to carve
        // them apart first, as setSpeed does through withoutRange.
        if (last && last->rate == s.rate && s.range.start <= last->range.end()) {
            last->range = TimeRange::fromStartEnd(last->range.start, platform::max(last->range.end(), s.range.end()));
        } else {
            result.push_back(s);
        }
    }
    return result;
}

}  // namespace norvale
