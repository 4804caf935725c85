/*
 * Checks how an edit list becomes the regions a timeline draws, which of them answers for a given
 * time, and how regions are identified, compared and hashed. A last table covers turning a
 * selection's optional start and end into a range within bounds. The first two tests share the
 * edit list from editedList(), which is built anew on each call, so a test may add to its copy.
 * The cases sit in tables, and SCOPED_TRACE puts a case's name into its failure message.
 */
#include "editor/TimelineRegion.h"
#include "editor/TimelineSelection.h"
#include "session/EditDecisionList.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace norvale {
namespace {

using platform::MediaTime;
using platform::TimeRange;
using Kind = TimelineRegion::Kind;

// At timescale 600 a whole second is 600 units, so the whole-second times passed here are stored
// exactly and ranges can be compared with EXPECT_EQ.
MediaTime sec(double s) { return MediaTime::fromSeconds(s, 600); }
TimeRange span(double from, double to) { return TimeRange::fromStartEnd(sec(from), sec(to)); }

// 60 s trimmed to 10 ... 50, one cut, one speed, one volume and three suggested cuts: the first
// inside the trimmed start, the second over the trim-in point, the third overlapping the cut.
EditDecisionList editedList() {
    // A cut's position in this list is the index its region carries later: 8 to 14 is 1 and 29 to
    // 33 is 2.
    EditDecisionList edits(sec(60), {{span(2, 8), SuggestedCut::Reason::offSpace, true},
                                      {span(8, 14), SuggestedCut::Reason::offSpace, false},
                                      {span(29, 33), SuggestedCut::Reason::offSpace, true}});
    edits.setTrimIn(sec(10));
    edits.setTrimOut(sec(50));
    // Reads trimRange(), so both trims have to be set before this line.
    edits.cuts = EditDecisionList::mergedRanges({span(30, 32)}, edits.trimRange());
    edits.setSpeed(2.5, span(20, 25));
    edits.setVolume(0.5f, span(40, 45));
    return edits;
}

TEST(TimelineRegionTest, RegionsInDrawingOrder) {
    // The vector is compared in order. Suggested cut 0 (2 to 8) yields no region and cut 1 shrinks
    // from 8 ... 14 to 10 ... 14, yet the indexes stay those of the stored list. Cut 2 keeps its
    // full 29 ... 33 although a real cut lies inside it.
    const std::vector<TimelineRegion> expected = {
        {Kind::volume(0.5f), span(40, 45)},
        {Kind::trimmedStart(), span(0, 10)},
        {Kind::trimmedEnd(), span(50, 60)},
        {Kind::speed(2.5), span(20, 25)},
        {Kind::suggestedCut(1, false), span(10, 14)},
        {Kind::suggestedCut(2, true), span(29, 33)},
        {Kind::cut(), span(30, 32)},
    };
    EXPECT_EQ(TimelineRegion::regions(editedList()), expected);

    EditDecisionList untrimmed(sec(60));
    EXPECT_TRUE(TimelineRegion::regions(untrimmed).empty());
}

TEST(TimelineRegionTest, RegionUnderATimeOffersCutsFirstThenTheLatestSuggestedCut) {
    EditDecisionList edits = editedList();
    // Gets index 3 and shares 12 to 14 with suggested cut 1, so 13 s lies in both and the higher
    // index has to win.
    edits.suggestedCuts.push_back({span(12, 16), SuggestedCut::Reason::offSpace, true});
    struct Case { const char* name; double t; std::optional<TimelineRegion> expected; };
    // Regions are drawn at 22, 42 and 55 s too, but the lookup by time is expected to pass over
    // speed, volume and trimmed ends.
    const Case cases[] = {
        {"inside a cut and a suggested cut", 31, TimelineRegion{Kind::cut(), span(30, 32)}},
        {"at a cut's start", 30, TimelineRegion{Kind::cut(), span(30, 32)}},
        {"at a cut's end is past it", 32, TimelineRegion{Kind::suggestedCut(2, true), span(29, 33)}},
        {"inside two suggested cuts finds the later", 13, TimelineRegion{Kind::suggestedCut(3, true), span(12, 16)}},
        {"inside the first only", 11, TimelineRegion{Kind::suggestedCut(1, false), span(10, 14)}},
        {"suggested cut in the trimmed start is not there", 5, std::nullopt},
        {"inside a speed change", 22, std::nullopt},
        {"inside a volume change", 42, std::nullopt},
        {"inside the trimmed end", 55, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TimelineRegion::region(sec(c.t), edits), c.expected);
    }
}

TEST(TimelineRegionTest, IdsPrintTheStoredValueAndTimescale) {
    struct Case { const char* name; TimelineRegion region; const char* id; };
    // 1500/600 and 5/2 are both 2.5 s but print differently, because the fraction is not reduced.
    // A suggested cut is identified by its index instead of its start.
    const Case cases[] = {
        {"speed at 2.5 s stored at 600", {Kind::speed(2), {MediaTime(1500, 600), sec(1)}}, "speed-1500/600"},
        {"the same instant at another scale", {Kind::speed(2), {MediaTime(5, 2), sec(1)}}, "speed-5/2"},
        {"volume", {Kind::volume(0), {MediaTime(48000, 48000), sec(1)}}, "volume-48000/48000"},
        {"cut", {Kind::cut(), {MediaTime(0, 1), sec(1)}}, "cut-0/1"},
        {"suggested", {Kind::suggestedCut(12, false), span(1, 2)}, "suggested-12"},
        {"trimmed start", {Kind::trimmedStart(), span(0, 2)}, "trimmed-start"},
        {"trimmed end", {Kind::trimmedEnd(), span(8, 9)}, "trimmed-end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.region.id(), QString(c.id));
    }
    // Equal regions hash alike, whatever scale their times are stored at.
    const TimelineRegion a{Kind::speed(2), {MediaTime(5, 2), sec(1)}};
    const TimelineRegion b{Kind::speed(2), {MediaTime(1500, 600), sec(1)}};
    // The two have different ids, so a hash made from id() would break the rule that equal keys
    // hash equally.
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<TimelineRegion>()(a), std::hash<TimelineRegion>()(b));
    const std::unordered_set<TimelineRegion> set{a, b, {Kind::cut(), a.range}};
    // a and b collapse into one entry. The cut has the same range and still counts separately,
    // since the kind takes part in equality.
    EXPECT_EQ(set.size(), 2u);
}

TEST(TimelineSelectionTest, RangeWithinBounds) {
    const TimeRange bounds = span(10, 50);
    struct Case { const char* name; TimelineSelection selection; TimeRange bounds; std::optional<TimeRange> expected; };
    // A missing end is taken from the bounds, but with neither end set the result is no range, not
    // the whole bounds. Anything left without length gives nullopt as well.
    const Case cases[] = {
        {"both ends", {sec(20), sec(30)}, bounds, span(20, 30)},
        {"only start runs to the bounds' end", {sec(20), std::nullopt}, bounds, span(20, 50)},
        {"only end runs from the bounds' start", {std::nullopt, sec(30)}, bounds, span(10, 30)},
        {"clipped to the bounds", {sec(0), sec(60)}, bounds, span(10, 50)},
        {"nothing set", {}, bounds, std::nullopt},
        {"end before start", {sec(30), sec(20)}, bounds, std::nullopt},
        {"zero length", {sec(30), sec(30)}, bounds, std::nullopt},
        {"outside the bounds", {sec(55), sec(58)}, bounds, std::nullopt},
        {"empty bounds", {sec(20), sec(30)}, span(10, 10), std::nullopt},
        {"invalid bounds", {sec(20), sec(30)}, TimeRange::invalid(), std::nullopt},
        {"invalid start", {MediaTime::invalid(), sec(30)}, bounds, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.selection.range(c.bounds), c.expected);
    }
}

}  // namespace
}  // namespace norvale
