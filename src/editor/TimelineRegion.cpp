/*
 * Derives the marked stretches from an edit list, finds the one under a given time, and gives
 * regions an id and a hash. regions() and region() both take suggested cuts from
 * suggestedCutRegions(), so what is drawn and what is hit share the same trimmed ranges. The
 * results are copies and go stale once the edit list changes.
 */
#include "editor/TimelineRegion.h"

#include "session/EditDecisionList.h"
#include "session/TimeRangeHash.h"

namespace norvale {

using platform::MediaTime;
using platform::TimeRange;

namespace {

QString startText(const TimeRange& range) {
    return QStringLiteral("%1/%2").arg(range.start.value).arg(range.start.timescale);
}

}  // namespace

// Suggested cuts are named by index because their range is clipped to the trim, so its start can
// shift while the suggestion stays the same. Speeds, volumes and cuts are named by their start, so
// adding an entry before them leaves their ids alone.
QString TimelineRegion::id() const {
    switch (kind.type) {
    case Kind::Type::suggestedCut: return QStringLiteral("suggested-%1").arg(kind.index);
    case Kind::Type::speed: return QStringLiteral("speed-") + startText(range);
    case Kind::Type::volume: return QStringLiteral("volume-") + startText(range);
    case Kind::Type::trimmedStart: return QStringLiteral("trimmed-start");
    case Kind::Type::trimmedEnd: return QStringLiteral("trimmed-end");
    case Kind::Type::cut: return QStringLiteral("cut-") + startText(range);
    }
    return {};
}

std::vector<TimelineRegion> TimelineRegion::regions(const EditDecisionList& edits) {
    std::vector<TimelineRegion> all;
    for (const VolumeAdjustment& volume : edits.volumes) all.push_back({Kind::volume(volume.gain), volume.range});
    // An untouched start has no region, and likewise an untouched end below, so neither adds an
    // empty stretch to the list.
    if (edits.trimIn > MediaTime::zero()) {
        all.push_back({Kind::trimmedStart(), TimeRange::fromStartEnd(MediaTime::zero(), edits.trimIn)});
    }
    if (edits.trimOut < edits.duration) {
        all.push_back({Kind::trimmedEnd(), TimeRange::fromStartEnd(edits.trimOut, edits.duration)});
    }
    for (const SpeedRange& speed : edits.speeds) all.push_back({Kind::speed(speed.rate), speed.range});
    for (TimelineRegion& suggested : suggestedCutRegions(edits)) all.push_back(std::move(suggested));
    for (const TimeRange& cut : edits.cuts) all.push_back({Kind::cut(), cut});
    return all;
}

std::vector<TimelineRegion> TimelineRegion::suggestedCutRegions(const EditDecisionList& edits) {
    std::vector<TimelineRegion> regions;
    const TimeRange trim = edits.trimRange();
    for (size_t i = 0; i < edits.suggestedCuts.size(); ++i) {
        const SuggestedCut& cut = edits.suggestedCuts[i];
        const TimeRange part = cut.range.intersection(trim);
        // With a trim of 2 to 10 s, a suggestion at 1 to 3 s gives the part 2 to 3 s, while one at
        // 0 to 1 s is skipped. Since `i` still advances, the stored index keeps pointing at the
        // right entry of suggestedCuts.
        if (!part.isValid() || !(part.duration > MediaTime::zero())) continue;
        regions.push_back({Kind::suggestedCut(static_cast<int>(i), cut.applied), part});
    }
    return regions;
}

// Cuts are asked first because regions() draws them above the suggestions. Volumes, speeds and
// trimmed ends are not looked at, so a time covered only by those gives none.
std::optional<TimelineRegion> TimelineRegion::region(const MediaTime& time, const EditDecisionList& edits) {
    for (const TimeRange& cut : edits.cuts) {
        if (cut.containsTime(time)) return TimelineRegion{Kind::cut(), cut};
    }
    const std::vector<TimelineRegion> suggested = suggestedCutRegions(edits);
    // Going backwards picks the suggestion drawn last, which is the one on top where two overlap.
    for (auto it = suggested.rbegin(); it != suggested.rend(); ++it) {
        if (it->range.containsTime(time)) return *it;
    }
    return std::nullopt;
}

}  // namespace norvale

// Mixes in the same fields that the defaulted operator== compares. A field hashed here but left
// out of the comparison would let equal regions hash differently and break unordered containers.
size_t std::hash<norvale::TimelineRegion>::operator()(const norvale::TimelineRegion& region) const {
    using namespace norvale::detail;
    const auto& kind = region.kind;
    size_t h = std::hash<int>()(static_cast<int>(kind.type));
    h = hashCombine(h, std::hash<int>()(kind.index));
    h = hashCombine(h, std::hash<bool>()(kind.applied));
    h = hashCombine(h, hashDouble(kind.rate));
    h = hashCombine(h, hashDouble(kind.gain));
    return hashCombine(h, hashTimeRange(region.range));
}
