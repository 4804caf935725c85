/*
 * Checks the methods that keep an edited recording long enough while its ends are dragged, and
 * that map edited time back to source time. Edited time leaves out cuts and shrinks a range by its
 * speed, so the minimum of 0.1 s can need more source time than that. The clamps only compute a
 * trim point; the caller then passes it to setTrimIn or setTrimOut. Hand-worked lists come first,
 * then random ones send both clamps through the same check.
 */
#include "session/EditDecisionList.h"

#include <gtest/gtest.h>

#include <random>

namespace norvale {
namespace {

using platform::MediaTime;
using platform::TimeRange;

MediaTime sec(double s) { return MediaTime::fromSeconds(s, 600); }
TimeRange span(double from, double to) { return TimeRange::fromStartEnd(sec(from), sec(to)); }

// 10 s with a cut from 5 to 6 s and 2x over 2 to 3 s: pieces 0-2 | 2-3 at 2x | 3-5 | 6-10,
// edited 0-2 | 2-2.5 | 2.5-4.5 | 4.5-8.5.
EditDecisionList cutAndSpeed() {
    EditDecisionList list(sec(10));
    // Cuts are clipped to the trim range passed in, so lists here that are trimmed as well set
    // their trim points before this step.
    list.cuts = EditDecisionList::mergedRanges({span(5, 6)}, list.trimRange());
    list.setSpeed(2, span(2, 3));
    return list;
}

TEST(EditDecisionListTrimTest, TrimHandlesStopWhereTheMinimumLengthIsLeft) {
    EditDecisionList trimmed(sec(60));
    trimmed.setTrimIn(sec(10));
    // The start flag picks the handle being dragged: true goes through clampedTrimStart, false
    // through clampedTrimEnd.
    struct Case { const char* name; EditDecisionList list; bool start; double proposed; MediaTime expected; };
    // The trimmed list runs from 10 to 60 at normal speed, so the start can go no later than 59.9
    // and the end no earlier than 10.1. Proposals short of those limits come back unchanged.
    const Case cases[] = {
        {"start well before the limit", trimmed, true, 55, sec(55)},
        {"start past the limit", trimmed, true, 59.95, sec(59.9)},
        {"end past the limit", trimmed, false, 5, sec(10.1)},
        {"end well after the limit", trimmed, false, 30, sec(30)},
        // 0.1 s of edited time before the end lies inside the last piece: 8.4 edited is 9.9 s.
        {"start across a cut", cutAndSpeed(), true, 9.95, sec(9.9)},
        // 0.1 s of edited time from the start at 2x: the sped-up piece is not reached.
        {"end at the start", cutAndSpeed(), false, 0, sec(0.1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MediaTime got = c.start ? c.list.clampedTrimStart(sec(c.proposed)) : c.list.clampedTrimEnd(sec(c.proposed));
        EXPECT_EQ(got, c.expected) << got.debugDescription();
    }
    // A list whose first 0.1 s of edited time lies in a 4x range: the end stops 0.4 s in.
    EditDecisionList fast(sec(10));
    fast.setSpeed(4, span(0, 2));
    EXPECT_EQ(fast.clampedTrimEnd(sec(0)), sec(0.4));
}

TEST(EditDecisionListTrimTest, ClampedSourceTimeKeepsAPieceEndInItsPiece) {
    const EditDecisionList list = cutAndSpeed();
    struct Case { const char* name; MediaTime edited; MediaTime source; };
    // Edited 2.25 is 0.25 s into the 2x piece, which is 0.5 s of source after 2, so 2.5. Edited
    // 4.5 is both the end of the piece from 3 to 5 and the start of the one from 6 to 10; the
    // clamped mapping picks 5. Times outside the edit go to its first or last source time.
    const Case cases[] = {
        {"start", sec(0), sec(0)},
        {"inside the 2x piece", sec(2.25), sec(2.5)},
        {"end of the 2x piece stays in it", sec(2.5), sec(3)},
        {"at the cut point stays before the cut", sec(4.5), sec(5)},
        {"after the cut", sec(5), sec(6.5)},
        {"the end", sec(8.5), sec(10)},
        {"past every piece", sec(20), sec(10)},
        {"before the start", sec(-1), sec(0)},
        // A timescale below 600 is taken to 600 before it is scaled by the rate.
        {"coarse timescale in the 2x piece", MediaTime(9, 4), sec(2.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(list.clampedSourceTime(c.edited), c.source) << list.clampedSourceTime(c.edited).debugDescription();
    }
    EXPECT_EQ(list.sourceTime(sec(4.5)), sec(6));   // the plain mapping moves on past the cut

    EditDecisionList everythingCut(sec(10));
    everythingCut.setTrimIn(sec(2));
    everythingCut.setTrimOut(sec(3));
    // The cut from 0 to 10 is clipped to the trim range, 2 to 3, and removes all of it. With no
    // piece left to map into, the result falls back to the trim-out point.
    everythingCut.cuts = EditDecisionList::mergedRanges({span(0, 10)}, everythingCut.trimRange());
    EXPECT_TRUE(everythingCut.playbackPieces().empty());
    EXPECT_EQ(everythingCut.clampedSourceTime(sec(1)), sec(3));   // trimOut
}

TEST(EditDecisionListTrimTest, KeptTimeClampingAndMinimumLength) {
    const EditDecisionList list = cutAndSpeed();
    struct KeptCase { const char* name; double t; MediaTime expected; };
    // A time inside the cut moves forward to where material resumes, so 5.5 becomes 6. From the
    // end onwards nothing follows, so the last kept end is used instead.
    const KeptCase kept[] = {
        {"kept time stays", 3, sec(3)},
        {"inside the cut goes to the next kept time", 5.5, sec(6)},
        {"at the end goes to the last kept end", 10, sec(10)},
        {"past the end too", 12, sec(10)},
        {"before the start goes to the first kept time", -1, sec(0)},
    };
    for (const KeptCase& c : kept) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(list.keptTimeClamping(sec(c.t)), c.expected);
    }
    EditDecisionList none(sec(10));
    none.setTrimIn(sec(4));
    none.cuts = EditDecisionList::mergedRanges({span(0, 10)}, none.trimRange());
    // With nothing kept the fallback is the trim-in point, unlike clampedSourceTime, which falls
    // back to the trim-out.
    EXPECT_EQ(none.keptTimeClamping(sec(5)), sec(4));   // trimIn

    struct LengthCase { const char* name; EditDecisionList list; bool keeps; };
    EditDecisionList tiny(sec(10));
    tiny.cuts = EditDecisionList::mergedRanges({span(0, 9.95)}, tiny.trimRange());   // 0.05 s kept
    EditDecisionList exactly(sec(10));
    exactly.cuts = EditDecisionList::mergedRanges({span(0, 9.9)}, exactly.trimRange());   // 0.1 s kept
    EditDecisionList sped(sec(10));
    // Keeps 0.2 s of source, enough at normal speed; the 3x range set next is what takes it below
    // the minimum.
    sped.cuts = EditDecisionList::mergedRanges({span(0, 9.8)}, sped.trimRange());
    sped.setSpeed(3, span(9.8, 10));   // 0.2 s of source plays in 0.0667 s
    // The limit is inclusive, so exactly 0.1 s passes. A recording of 0.05 s passes when kept
    // whole because it has no more to give, but an empty one does not.
    const LengthCase lengths[] = {
        {"plenty kept", list, true},
        {"shorter than a tenth", tiny, false},
        {"exactly a tenth", exactly, true},
        {"a fast tenth is too short", sped, false},
        {"a recording shorter than a tenth kept whole", EditDecisionList(sec(0.05)), true},
        {"everything cut", none, false},
        {"empty recording", EditDecisionList(MediaTime::zero()), false},
    };
    for (const LengthCase& c : lengths) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.list.keepsMinimumLength(), c.keeps) << c.list.editedLength().debugDescription();
    }
}

// Random lists with cuts and speeds at assorted timescales: whatever trim the user drags to,
// applying each clamp leaves at least the minimum edited length.
TEST(EditDecisionListTrimTest, RandomListsKeepTheMinimumLengthThroughBothClamps) {
    std::mt19937 random(20261216);
    // A tenth of a second is a whole number of ticks in each of these, but scaling by a rate may
    // not be: 3 ticks at timescale 30 times 1.37 is 4.11. Rounding that the wrong way would leave
    // the edit too short.
    const int32_t timescales[] = {600, 30, 1000, 44100, 90000};
    int checked = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const int32_t timescale = timescales[random() % std::size(timescales)];
        const double durationSeconds = std::uniform_real_distribution<double>(0.03, 90)(random);
        const MediaTime duration = MediaTime::fromSeconds(durationSeconds, timescale);
        auto at = [&](double from, double to) {
            return MediaTime::fromSeconds(std::uniform_real_distribution<double>(from, to)(random), timescale);
        };
        EditDecisionList list(duration);
        std::vector<TimeRange> cuts;
        for (int i = random() % 4; i > 0; --i) {
            const MediaTime start = at(0, durationSeconds);
            // The second member is a duration, up to a fifth of the recording, so cuts may overlap
            // or run past the end until mergedRanges tidies them.
            cuts.push_back(TimeRange{start, at(0, durationSeconds / 5)});
        }
        list.cuts = EditDecisionList::mergedRanges(cuts, list.trimRange());
        for (int i = random() % 4; i > 0; --i) {
            // Gives 1.00 to 5.00 in steps of a hundredth, the range setSpeed stores without
            // rounding or limiting; 1.00 clears instead of adding.
            const double rate = 1 + (random() % 401) / 100.0;
            list.setSpeed(rate, TimeRange{at(0, durationSeconds), at(0, durationSeconds / 3)});
        }
        // A list already below the minimum is skipped, as no trim point could bring its length
        // back up.
        if (!list.keepsMinimumLength()) continue;

        EditDecisionList startTrimmed = list;
        // Proposals reach a second beyond either end, as a drag can.
        const MediaTime proposedStart = at(-1, durationSeconds + 1);
        startTrimmed.setTrimIn(list.clampedTrimStart(proposedStart));
        EXPECT_TRUE(startTrimmed.keepsMinimumLength())
            << "start " << proposedStart.debugDescription() << " gave " << startTrimmed.trimIn.debugDescription()
            << ", edited length " << startTrimmed.editedLength().debugDescription();

        EditDecisionList bothTrimmed = startTrimmed;
        const MediaTime proposedEnd = at(-1, durationSeconds + 1);
        // The end clamp is asked of the list whose start has already moved, because the length
        // left depends on the current trim-in.
        bothTrimmed.setTrimOut(startTrimmed.clampedTrimEnd(proposedEnd));
        EXPECT_TRUE(bothTrimmed.keepsMinimumLength())
            << "end " << proposedEnd.debugDescription() << " gave " << bothTrimmed.trimOut.debugDescription()
            << ", edited length " << bothTrimmed.editedLength().debugDescription();

        EditDecisionList endTrimmed = list;
        // Tries the same proposed end with the start untouched, so the end clamp is also tested
        // without the start clamp before it.
        endTrimmed.setTrimOut(list.clampedTrimEnd(proposedEnd));
        EXPECT_TRUE(endTrimmed.keepsMinimumLength()) << "end " << proposedEnd.debugDescription();
        ++checked;
    }
    // Guards against a hollow pass: if the filter skipped too many lists, the expectations in the
    // loop would hardly run. More than half of the 400 rounds must get through.
    EXPECT_GT(checked, 200);
}

}  // namespace
}  // namespace norvale
