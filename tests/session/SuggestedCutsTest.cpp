/*
 * Checks two ways of turning recorded times into ranges. Events that leave or return to the space
 * become suggested cuts, limited to the length of the recording, and the gaps listed in a session
 * manifest become ranges without a camera picture. Both tests feed in small literal lists and
 * compare the whole result, so a missing, extra or reordered range fails as well as a wrong time.
 */
#include "session/SuggestedCuts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace norvale;
using platform::MediaTime;

namespace {
// The flag is false when the space is left and true on the return, so a cut runs from an off to
// the next on.
SpaceEvent off(double t) { return {t, false}; }
SpaceEvent on(double t) { return {t, true}; }
using Spans = std::vector<std::pair<double, double>>;
}  // namespace

TEST(SuggestedCutsTest, OneAppliedCutPerStretchAwayFromTheSpace) {
    struct Case { const char* name; std::vector<SpaceEvent> events; double duration; Spans cuts; };
    // With off 5, off 7, on 9 the stretch is already open at 7, so the cut still starts at 5.
    // Events are taken in time order whatever their order in the list, and stretches that meet, as
    // at 9, become one. Times are held within 0 and the duration: -2 becomes 0, 25 becomes 20, and
    // 22 to 25 leaves nothing. A not-a-number time has no place in that order, so its event is
    // ignored.
    const Case cases[] = {
        {"no events", {}, 20, {}},
        {"only on", {on(1), on(4)}, 20, {}},
        {"off then on", {off(5), on(9)}, 20, {{5, 9}}},
        {"off to the end", {off(5)}, 20, {{5, 20}}},
        {"second off keeps the first start", {off(5), off(7), on(9)}, 20, {{5, 9}}},
        {"touching stretches merge", {off(5), on(9), off(9), on(12)}, 20, {{5, 12}}},
        {"separate stretches", {off(5), on(9), off(10), on(12)}, 20, {{5, 9}, {10, 12}}},
        {"out of order", {on(12), off(10), on(9), off(5)}, 20, {{5, 9}, {10, 12}}},
        {"negative start", {off(-2), on(4)}, 20, {{0, 4}}},
        {"past the end", {off(18), on(25)}, 20, {{18, 20}}},
        {"wholly past the end", {off(22), on(25)}, 20, {}},
        {"not-a-number time ignored", {off(5), on(std::nan("")), on(9)}, 20, {{5, 9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cuts = suggestedCuts(c.events, MediaTime::fromSeconds(c.duration));
        Spans spans;
        for (const SuggestedCut& cut : cuts) {
            EXPECT_TRUE(cut.applied);
            EXPECT_EQ(cut.reason, SuggestedCut::Reason::offSpace);
            spans.emplace_back(cut.range.start.seconds(), cut.range.end().seconds());
        }
        EXPECT_EQ(spans, c.cuts);
    }
    const auto cuts = suggestedCuts({off(5), on(9)}, MediaTime(20, 1));
    ASSERT_EQ(cuts.size(), 1u);
    // The duration is given in whole seconds, yet the start is expected in 600ths: 5 × 600 = 3000,
    // and likewise 9 × 600 = 5400 for the end.
    EXPECT_TRUE(cuts[0].range.start.isIdenticalTo(MediaTime(3000, 600)));
    EXPECT_EQ(cuts[0].range.end(), MediaTime(5400, 600));
    // Without a finite duration there is no end to limit the cuts to, so even a complete off and
    // on pair yields none.
    for (MediaTime bad : {MediaTime::invalid(), MediaTime::indefinite(), MediaTime::positiveInfinity()}) {
        EXPECT_TRUE(suggestedCuts({off(1), on(2)}, bad).empty());
    }
}

TEST(SuggestedCutsTest, CameraGapsStartOneFrameLate) {
    const double inf = std::numeric_limits<double>::infinity();
    // Only camera gaps count, and each start moves on by 1/30 s. The gap from 10 to 10.02 is
    // shorter than that, so its start would pass its end and it is dropped. A gap with no end runs
    // to infinity, and the order of the list is kept, with the gap at 2 last.
    const std::vector<SessionManifest::Gap> gaps = {
        {"camera", 10, 12, "late"},
        {"camera", 10, 10.02, "late"},
        {"microphone", 1, 3, "late"},
        {"screen", 1, 3, "late"},
        {"camera", 10, std::nullopt, "stopped"},
        {"camera", 2, 4, "late"},
    };
    const std::vector<CameraGapRange> expected = {{10 + 1.0 / 30, 12}, {10 + 1.0 / 30, inf}, {2 + 1.0 / 30, 4}};
    EXPECT_EQ(cameraGapRanges(gaps), expected);
}
