/*
 * Checks the arithmetic that ties times in a recording to positions on the timeline. A viewport
 * holds a zoom and a start and turns a duration into the visible window; the geometry joins that
 * window with a width and an inset, which fixes a scale in points per second. Conversions,
 * clipping, snapping and ruler steps all build on that scale. The tests are mostly tables whose
 * expected numbers can be worked out by hand, and they include zero, negative and non-numeric
 * inputs, for which the code has set fallbacks rather than errors.
 */
#include "editor/TimelineGeometry.h"
#include "editor/TimelineViewport.h"
#include "session/EditDecisionList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace norvale {
namespace {

using platform::MediaTime;
using platform::TimeRange;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

MediaTime sec(double s) { return MediaTime::fromSeconds(s, 600); }
TimeRange range(double from, double to) { return TimeRange::fromStartEnd(sec(from), sec(to)); }

// The duration is assigned again after construction so that invalid and indefinite values reach
// TimelineGeometry itself, whatever the edit list's constructor makes of them.
TimelineGeometry geometry(MediaTime duration, TimelineViewport viewport, double width) {
    EditDecisionList edits(duration);
    edits.duration = duration;   // keep unusable durations as they are
    return TimelineGeometry(edits, viewport, width);
}

struct ViewportCase {
    const char* name;
    TimelineViewport viewport;
    double duration;
    ClosedRange expected;
};

// The window is duration / zoom long, and its start is held between 0 and the latest one that
// still fits. At zoom 2 a minute shows 30 s, so a start of 50 is pulled back to 30. A zoom below 1
// or NaN counts as 1, a NaN start as 0, and an unusable duration gives an empty window at 0.
TEST(TimelineViewportTest, VisibleRange) {
    const ViewportCase cases[] = {
        {"zoom 1 ignores start", {1, 7}, 60, {0, 60}},
        {"zoom 2 from start", {2, 10}, 60, {10, 40}},
        {"start past the latest", {2, 50}, 60, {30, 60}},
        {"negative start", {4, -3}, 60, {0, 15}},
        {"NaN start", {4, kNaN}, 60, {0, 15}},
        {"zoom below 1", {0.5, 5}, 60, {0, 60}},
        {"NaN zoom", {kNaN, 5}, 60, {0, 60}},
        {"zero duration", {2, 1}, 0, {0, 0}},
        {"negative duration", {2, 1}, -5, {0, 0}},
        {"NaN duration", {2, 1}, kNaN, {0, 0}},
        {"infinite duration", {2, 1}, kInf, {0, 0}},
    };
    for (const ViewportCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.viewport.visibleRange(c.duration), c.expected);
    }
}

struct ZoomCase {
    const char* name;
    TimelineViewport before;
    double factor;
    // The anchor is a time in seconds, not a position in points.
    double anchor;
    double duration;
    TimelineViewport after;
};

// The anchor keeps its relative place in the window. From {2, 10} the window is 10 to 40 and 25
// lies halfway; at zoom 4 it is 15 s long, so the start becomes 25 - 7.5 = 17.5. An anchor of 100
// is first moved to 40, which gives 40 - 15 = 25. A 10 s recording stops at a window of 1 s, while
// one shorter than that stays at zoom 1. Unusable factors, anchors or durations leave the viewport
// untouched.
TEST(TimelineViewportTest, ZoomKeepsTheAnchorWithinLimits) {
    const ZoomCase cases[] = {
        {"in by 2 around the middle keeps the middle", {1, 0}, 2, 30, 60, {2, 15}},
        {"in by 2 around the middle of a zoomed window", {2, 10}, 2, 25, 60, {4, 17.5}},
        {"in near the end keeps the end at D", {2, 30}, 2, 60, 60, {4, 45}},
        {"in at the start keeps the start", {1, 0}, 3, 0, 60, {3, 0}},
        {"anchor outside the window is taken to its edge", {2, 10}, 2, 100, 60, {4, 25}},
        {"10 s recording stops at 10x", {8, 0}, 4, 0, 10, {10, 0}},
        {"0.8 s recording stays at 1x", {1, 0}, 4, 0.4, 0.8, {1, 0}},
        {"out never below 1", {2, 30}, 0.1, 45, 60, {1, 0}},
        {"zero factor", {2, 10}, 0, 30, 60, {2, 10}},
        {"negative factor", {2, 10}, -2, 30, 60, {2, 10}},
        {"NaN factor", {2, 10}, kNaN, 30, 60, {2, 10}},
        {"infinite factor", {2, 10}, kInf, 30, 60, {2, 10}},
        {"NaN anchor", {2, 10}, 2, kNaN, 60, {2, 10}},
        {"zero duration", {1, 0}, 2, 0, 0, {1, 0}},
        {"NaN duration", {1, 0}, 2, 0, kNaN, {1, 0}},
    };
    for (const ZoomCase& c : cases) {
        SCOPED_TRACE(c.name);
        TimelineViewport v = c.before;
        v.zoomBy(c.factor, c.anchor, c.duration);
        EXPECT_DOUBLE_EQ(v.zoom, c.after.zoom);
        EXPECT_DOUBLE_EQ(v.start, c.after.start);
    }
}

struct InitCase {
    const char* name;
    MediaTime duration;
    TimelineViewport viewport;
    double width;
    TimelineGeometry expected;
};

TEST(TimelineGeometryTest, MadeFromEditsViewportAndWidth) {
    // The expected value is filled in field by field, so it does not pass through the constructor
    // under test.
    auto g = [](MediaTime d, double w, double inset, double vs, double ve) {
        TimelineGeometry r;
        r.duration = d;
        r.width = w;
        r.inset = inset;
        r.visibleStart = vs;
        r.visibleEnd = ve;
        return r;
    };
    // The inset is 16 points or half the width, whichever is smaller, so it never takes more than
    // there is. A negative or non-finite width becomes 0 but leaves the visible window intact; a
    // non-numeric duration becomes zero and empties the window. A width of 632 leaves a round 600
    // usable points.
    const InitCase cases[] = {
        {"whole recording", sec(60), {1, 0}, 632, g(sec(60), 632, 16, 0, 60)},
        {"zoomed", sec(60), {4, 30}, 632, g(sec(60), 632, 16, 30, 45)},
        {"narrow width halves the inset", sec(60), {1, 0}, 20, g(sec(60), 20, 10, 0, 60)},
        {"zero width", sec(60), {1, 0}, 0, g(sec(60), 0, 0, 0, 60)},
        {"negative width", sec(60), {1, 0}, -5, g(sec(60), 0, 0, 0, 60)},
        {"NaN width", sec(60), {1, 0}, kNaN, g(sec(60), 0, 0, 0, 60)},
        {"infinite width", sec(60), {1, 0}, kInf, g(sec(60), 0, 0, 0, 60)},
        {"zero duration", MediaTime::zero(), {3, 5}, 400, g(MediaTime::zero(), 400, 16, 0, 0)},
        {"invalid duration", MediaTime::invalid(), {3, 5}, 400, g(MediaTime::zero(), 400, 16, 0, 0)},
        {"indefinite duration", MediaTime::indefinite(), {1, 0}, 400, g(MediaTime::zero(), 400, 16, 0, 0)},
    };
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(geometry(c.duration, c.viewport, c.width), c.expected);
    }
}

TEST(TimelineGeometryTest, PositionsAndSecondsBothWays) {
    // 60 s over 600 usable points: 10 points per second.
    const TimelineGeometry whole = geometry(sec(60), {1, 0}, 632);
    // Window 30 ... 45 over 600 points: 40 points per second.
    const TimelineGeometry zoomed = geometry(sec(60), {4, 30}, 632);
    const TimelineGeometry empty = geometry(MediaTime::zero(), {1, 0}, 632);
    const TimelineGeometry nan = geometry(MediaTime::invalid(), {1, 0}, 632);
    struct XCase { const char* name; const TimelineGeometry& g; double seconds; double x; };
    // x() limits the time to the recording but not to the window, so results may lie outside the
    // view: 10 s in the zoomed geometry is 16 + (10 - 30) * 40 = -784. Infinity is treated like
    // NaN and gives the left inset, not the right end.
    const XCase xs[] = {
        {"start", whole, 0, 16},
        {"middle", whole, 30, 316},
        {"end", whole, 60, 616},
        {"before zero is clamped", whole, -4, 16},
        {"after the end is clamped", whole, 99, 616},
        {"NaN", whole, kNaN, 16},
        {"infinity", whole, kInf, 16},
        {"left of a zoomed window", zoomed, 10, 16 - 800},
        {"inside a zoomed window", zoomed, 40, 416},
        {"right of a zoomed window", zoomed, 60, 16 + 1200},
        {"empty recording", empty, 5, 16},
        {"NaN recording", nan, 5, 16},
    };
    for (const XCase& c : xs) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(c.g.x(c.seconds), c.x);
    }
    struct SecondsCase { const char* name; const TimelineGeometry& g; double x; double seconds; };
    // The way back has the same limits: x = 0 in the zoomed geometry is 30 - 16 / 40 = 29.6 s,
    // just before the window, while in the whole view it would be negative and becomes 0. NaN
    // gives the window's start.
    const SecondsCase ss[] = {
        {"start", whole, 16, 0},
        {"middle", whole, 316, 30},
        {"inset margin is clamped", whole, 0, 0},
        {"past the right end is clamped", whole, 700, 60},
        {"left of a zoomed window is not limited to it", zoomed, 0, 29.6},
        {"right of a zoomed window is not limited to it", zoomed, 632, 45.4},
        {"NaN", zoomed, kNaN, 30},
        {"empty recording", empty, 100, 0},
    };
    for (const SecondsCase& c : ss) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(c.g.seconds(c.x), c.seconds);
    }
}

// Unlike seconds(), time() stays inside the window: a position far to the left of the zoomed one
// gives 30 s. NaN differs as well, giving zero here instead of the window's start.
TEST(TimelineGeometryTest, TimeStaysInTheWindowAndHitsTheExactDuration) {
    const MediaTime odd(1001, 30);   // 33.3666… s: no whole number of 1/600 s
    const TimelineGeometry whole = geometry(odd, {1, 0}, 632);
    const TimelineGeometry zoomed = geometry(sec(60), {4, 30}, 632);
    const TimelineGeometry narrow = geometry(sec(60), {1, 0}, 20);
    struct Case { const char* name; const TimelineGeometry& g; double x; MediaTime expected; bool exact; };
    const Case cases[] = {
        {"right edge of a window reaching the end is exactly the duration", whole, 616, odd, true},
        {"far right of it too", whole, 9999, odd, true},
        {"left edge", whole, 16, MediaTime::zero(), true},
        {"left margin", whole, 3, MediaTime::zero(), true},
        {"middle at timescale 600", whole, 316, MediaTime::fromSeconds(odd.seconds() / 2, 600), true},
        {"left of a zoomed window is its start", zoomed, 0, sec(30), true},
        {"right of a zoomed window is its end", zoomed, 900, sec(45), true},
        {"inside a zoomed window", zoomed, 416, sec(40), true},
        {"no usable width", narrow, 10, MediaTime::zero(), true},
        {"NaN", zoomed, kNaN, MediaTime::zero(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MediaTime t = c.g.time(c.x);
        EXPECT_EQ(t, c.expected) << t.debugDescription();
        // The duration and zero are left out because they may carry a timescale of their own;
        // other results must be in 1/600 s.
        if (c.expected != odd && c.expected != MediaTime::zero()) {
            EXPECT_EQ(t.timescale, 600);
        }
    }
    // 1001/30 s equals 20020/600 s, so a converted duration could still compare equal. The
    // stricter comparison asks for the original value at the right edge.
    EXPECT_TRUE(whole.time(616).isIdenticalTo(odd));
}

// A range is cut to the window first and then mapped at 40 points per second: 20 to 31 s becomes
// 30 to 31 s, or 16 to 56 points. A range wholly outside gives no value, whereas an empty one at
// the window's start still gives a span of zero width.
TEST(TimelineGeometryTest, XRangeClipsToTheVisibleWidth) {
    const TimelineGeometry zoomed = geometry(sec(60), {4, 30}, 632);   // 30 ... 45
    struct Case { const char* name; TimeRange range; std::optional<ClosedRange> expected; };
    const Case cases[] = {
        {"inside", range(35, 40), ClosedRange{216, 416}},
        {"covers the window", range(0, 60), ClosedRange{16, 616}},
        {"overlaps the start", range(20, 31), ClosedRange{16, 56}},
        {"entirely before", range(5, 20), std::nullopt},
        {"entirely after", range(50, 55), std::nullopt},
        {"empty at the window's start", range(30, 30), ClosedRange{16, 16}},
        {"invalid start counts as zero", TimeRange{MediaTime::invalid(), sec(35)}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zoomed.xRange(c.range), c.expected);
    }
}

// The tolerance is in points, so its length in time depends on the zoom: 6 points are 0.6 s here.
// A candidate must lie strictly closer than that, so 0.5 s away fails at a tolerance of 5, and at
// 0 even an equal time is no match. On a tie the order of the candidates decides.
TEST(TimelineGeometryTest, SnapsStrictlyWithinToleranceFirstListedWins) {
    const TimelineGeometry whole = geometry(sec(60), {1, 0}, 632);   // 10 points per second
    struct Case { const char* name; MediaTime time; std::vector<MediaTime> candidates; double tolerance; MediaTime expected; };
    const Case cases[] = {
        {"nearest within tolerance", sec(10), {sec(9.8), sec(10.3), sec(20)}, 6, sec(9.8)},
        {"equal distances take the first listed", sec(10), {sec(10.5), sec(9.5)}, 6, sec(10.5)},
        {"equal distances other order", sec(10), {sec(9.5), sec(10.5)}, 6, sec(9.5)},
        {"distance equal to the tolerance does not snap", sec(10), {sec(10.5)}, 5, sec(10)},
        {"non-numeric candidates are dropped", sec(10), {MediaTime::invalid(), MediaTime::indefinite(), sec(10.2)}, 6, sec(10.2)},
        {"no candidates", sec(10), {}, 6, sec(10)},
        {"zero tolerance never snaps", sec(10), {sec(10)}, 0, sec(10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MediaTime snapped = whole.snapped(c.time, c.candidates, c.tolerance);
        EXPECT_TRUE(snapped.isIdenticalTo(c.expected)) << snapped.debugDescription();
    }
    // A non-numeric time is measured from zero and snaps to a candidate near zero.
    EXPECT_EQ(whole.snapped(MediaTime::invalid(), {sec(0.3)}, 6), sec(0.3));
}

// The interval is the first step whose width reaches the spacing, equality included. At 10 points
// per second, 60 points need 6 s and the next step is 10; 11 points need 1.1 s and get 2. Without
// a usable scale the answer is the largest step here, 7200 s.
TEST(TimelineGeometryTest, RulerIntervalIsTheFirstStepWideEnough) {
    struct Case { const char* name; TimelineGeometry g; double spacing; double expected; };
    const Case cases[] = {
        {"10 points per second, 60 apart", geometry(sec(60), {1, 0}, 632), 60, 10},
        {"10 points per second, 1 apart", geometry(sec(60), {1, 0}, 632), 1, 0.1},
        {"10 points per second, 11 apart", geometry(sec(60), {1, 0}, 632), 11, 2},
        {"two hours need more than an hour step", geometry(sec(7200), {1, 0}, 632), 600, 7200},
        {"empty recording", geometry(MediaTime::zero(), {1, 0}, 632), 1, 7200},
        {"no usable width", geometry(sec(60), {1, 0}, 10), 1, 7200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(c.g.rulerInterval(c.spacing), c.expected);
    }
}

}  // namespace
}  // namespace norvale
