#pragma once
// One stretch of the recording that the edits mark on the timeline (a volume or speed change,
// a trimmed end, a suggested or applied cut), in source time. Derived from the edit list on
// demand, never stored.

#include "platform/core/TimeRange.h"

#include <QString>

#include <optional>
#include <vector>

namespace norvale {

struct EditDecisionList;

struct TimelineRegion {
    struct Kind {
        enum class Type { suggestedCut, speed, volume, trimmedStart, trimmedEnd, cut };
        Type type = Type::cut;
        int index = 0;         // suggestedCut: position in the list's suggestedCuts
        bool applied = false;  // suggestedCut: the entry's flag
        double rate = 1;       // speed
        float gain = 1;        // volume

        static Kind suggestedCut(int index, bool applied) { return {Type::suggestedCut, index, applied, 1, 1}; }
        static Kind speed(double rate) { return {Type::speed, 0, false, rate, 1}; }
        static Kind volume(float gain) { return {Type::volume, 0, false, 1, gain}; }
        static Kind trimmedStart() { return {Type::trimmedStart, 0, false, 1, 1}; }
        static Kind trimmedEnd() { return {Type::trimmedEnd, 0, false, 1, 1}; }
        static Kind cut() { return {Type::cut, 0, false, 1, 1}; }

        friend bool operator==(const Kind&, const Kind&) = default;
    };

    Kind kind;
    platform::TimeRange range;   // source time

    // "suggested-3", "speed-1500/600", "volume-…", "trimmed-start", "trimmed-end", "cut-…": the
    // stored value and timescale of the range's start, so equal instants at other scales differ.
    QString id() const;

    // What the timeline says of the region ("Cut, 0:05 to 0:07") and the title of its action
    // ("Restore"). Trimmed ends have a title but no action.
    QString accessibilityDescription() const;
    QString actionTitle() const;

    // Volumes, trimmed start, trimmed end, speeds, suggested cuts, cuts: later ones draw on top.
    static std::vector<TimelineRegion> regions(const EditDecisionList& edits);
    // Each suggested cut's part within the trim range that is longer than zero; the index keeps
    // counting over entries that give none.
    static std::vector<TimelineRegion> suggestedCutRegions(const EditDecisionList& edits);
    // The region under `time` that offers an action: the first cut holding it, else the last
    // suggested cut holding it.
    static std::optional<TimelineRegion> region(const platform::MediaTime& time, const EditDecisionList& edits);

    friend bool operator==(const TimelineRegion&, const TimelineRegion&) = default;
};

}  // namespace norvale

template <>
struct std::hash<norvale::TimelineRegion> {
    size_t operator()(const norvale::TimelineRegion& region) const;
};
