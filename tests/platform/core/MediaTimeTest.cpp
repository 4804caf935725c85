/*
 * Checks time as an exact fraction, a value over a timescale, and ranges built from a start and a
 * duration. Comparison and arithmetic work on the number the fraction stands for, so tests that
 * care about the stored form look at value and timescale separately. Invalid, indefinite and
 * infinite times take part in the same operations, and their results are pinned next to the
 * ordinary ones. Most tests walk a table of named cases, and the name appears in the trace of a
 * failure.
 */
#include "platform/core/MediaTime.h"
#include "platform/core/TimeRange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using norvale::platform::MediaTime;
using norvale::platform::RoundingMethod;
using norvale::platform::TimeRange;

TEST(MediaTimeTest, ComparesByValueAcrossTimescales) {
    struct Case { const char* name; MediaTime a; MediaTime b; int expected; };
    // The total order runs invalid, negative infinity, numbers, positive infinity, indefinite. In
    // the last case, comparing by cross-multiplying needs INT64_MAX * 2, which doesn't fit in 64
    // bits.
    const Case cases[] = {
        {"tenth vs 60/600", MediaTime(1, 10), MediaTime(60, 600), 0},
        {"2 s at 1 vs 1200/600", MediaTime(2, 1), MediaTime(1200, 600), 0},
        {"smaller", MediaTime(1, 3), MediaTime(1, 2), -1},
        {"negative", MediaTime(-1, 2), MediaTime(0, 1), -1},
        {"invalid below -inf", MediaTime::invalid(), MediaTime::negativeInfinity(), -1},
        {"-inf below numbers", MediaTime::negativeInfinity(), MediaTime(INT64_MIN, 1), -1},
        {"+inf above numbers", MediaTime::positiveInfinity(), MediaTime(INT64_MAX, 1), 1},
        {"indefinite above +inf", MediaTime::indefinite(), MediaTime::positiveInfinity(), 1},
        {"huge values, no overflow", MediaTime(INT64_MAX, 1), MediaTime(INT64_MAX, 2), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto order = c.a <=> c.b;
        // An ordering can't be stored in the table as an int, so it is folded to -1, 0 or 1 first.
        EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.expected);
    }
    // Equal times keep their own fraction.
    const MediaTime half(300, 600);
    EXPECT_EQ(half, MediaTime(1, 2));
    EXPECT_EQ(half.value, 300);
    EXPECT_EQ(half.timescale, 600);
    EXPECT_FALSE(half.isIdenticalTo(MediaTime(1, 2)));
}

TEST(MediaTimeTest, AddsAndSubtractsExactly) {
    struct Case { const char* name; MediaTime a; MediaTime b; MediaTime sum; int32_t timescale; };
    // The sum's timescale is checked too: halves and thirds meet at 6, and 600 divides 48000, so
    // 48000 stays. For 1'000'000'000 and 600 the least common multiple is 3'000'000'000, too large
    // for int32_t; the larger timescale is kept, and 300/600 is still exact there as 500'000'000.
    const Case cases[] = {
        {"same timescale", MediaTime(1, 600), MediaTime(2, 600), MediaTime(3, 600), 600},
        {"common multiple", MediaTime(1, 2), MediaTime(1, 3), MediaTime(5, 6), 6},
        {"48 kHz and 600", MediaTime(48000, 48000), MediaTime(600, 600), MediaTime(2, 1), 48000},
        {"ns and 600", MediaTime(500'000'000, 1'000'000'000), MediaTime(300, 600), MediaTime(1, 1), 1'000'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MediaTime s = c.a + c.b;
        EXPECT_EQ(s, c.sum);
        EXPECT_EQ(s.timescale, c.timescale);
        // Subtracting must undo the addition by value, though the result may have another
        // timescale than a.
        EXPECT_EQ(s - c.b, c.a);
    }
    EXPECT_FALSE((MediaTime::invalid() + MediaTime(1, 1)).isValid());
    EXPECT_TRUE((MediaTime::positiveInfinity() + MediaTime(1, 1)).isPositiveInfinity());
    // Opposite infinities have no meaningful sum, so the result is invalid.
    EXPECT_FALSE((MediaTime::positiveInfinity() + MediaTime::negativeInfinity()).isValid());
    // Overflow saturates to positive infinity instead of wrapping to a negative time.
    EXPECT_TRUE((MediaTime(INT64_MAX, 1) + MediaTime(1, 1)).isPositiveInfinity());
}

TEST(MediaTimeTest, ConvertsScaleWithRoundingModes) {
    struct Case { const char* name; MediaTime t; int32_t ts; RoundingMethod m; int64_t value; };
    // The exact result is t times the new timescale, and the mode settles what is left over: 1/4
    // at timescale 2 is 0.5 and goes to 1, 1/5 is 0.4 and goes to 0, and -5/3 at timescale 1 is
    // cut to -1.
    const Case cases[] = {
        {"half away, positive", MediaTime(1, 4), 2, RoundingMethod::halfAwayFromZero, 1},
        {"half away, negative", MediaTime(-1, 4), 2, RoundingMethod::halfAwayFromZero, -1},
        {"below half", MediaTime(1, 5), 2, RoundingMethod::halfAwayFromZero, 0},
        {"toward -inf, negative", MediaTime(-1, 3), 1, RoundingMethod::towardNegativeInfinity, -1},
        {"toward -inf, positive", MediaTime(2, 3), 1, RoundingMethod::towardNegativeInfinity, 0},
        {"toward zero", MediaTime(-5, 3), 1, RoundingMethod::towardZero, -1},
        {"toward +inf", MediaTime(1, 3), 1, RoundingMethod::towardPositiveInfinity, 1},
        {"exact", MediaTime(3, 2), 600, RoundingMethod::towardZero, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MediaTime r = c.t.convertScale(c.ts, c.m);
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(r.timescale, c.ts);
    }
}

TEST(MediaTimeTest, ConvertsSecondsAndRatios) {
    // Without a timescale argument 600 is used: 1.5 * 600 = 900.
    EXPECT_EQ(MediaTime::fromSeconds(1.5).value, 900);
    EXPECT_EQ(MediaTime::fromSeconds(1.5).timescale, 600);
    EXPECT_EQ(MediaTime::fromSeconds(-0.0025, 600).value, -2);   // -1.5 rounds away from zero
    EXPECT_FALSE(MediaTime::fromSeconds(std::nan("")).isValid());
    EXPECT_TRUE(MediaTime::fromSeconds(INFINITY).isPositiveInfinity());
    EXPECT_DOUBLE_EQ(MediaTime(1, 3).seconds(), 1.0 / 3.0);
    EXPECT_TRUE(std::isnan(MediaTime::indefinite().seconds()));
    EXPECT_EQ(MediaTime(1, 30).nanoseconds(), 33'333'333);
    EXPECT_EQ(MediaTime(10, 1).multipliedByRatio(1, 2), MediaTime(5, 1));
    // A third can't be held at timescale 1, so the ratio has to change the timescale rather than
    // round.
    EXPECT_EQ(MediaTime(1, 1).multipliedByRatio(1, 3), MediaTime(1, 3));
    // A timescale must be positive; zero or less makes the time invalid.
    EXPECT_FALSE(MediaTime(0, 0).isValid());
    EXPECT_FALSE(MediaTime(5, -1).isValid());
}

TEST(TimeRangeTest, IntersectsAndContains) {
    const TimeRange a{MediaTime(1, 1), MediaTime(4, 1)};   // 1..5
    const TimeRange b{MediaTime(3, 1), MediaTime(4, 1)};   // 3..7
    // The overlap is 3..5, so its duration is 2; the union below is 1..7, with duration 6.
    EXPECT_EQ(a.intersection(b), (TimeRange{MediaTime(3, 1), MediaTime(2, 1)}));
    EXPECT_EQ(a.unionWith(b), (TimeRange{MediaTime(1, 1), MediaTime(6, 1)}));
    // Ranges are half-open: the start 1 belongs to the range, the end 5 doesn't.
    EXPECT_TRUE(a.containsTime(MediaTime(1, 1)));
    EXPECT_FALSE(a.containsTime(MediaTime(5, 1)));
    // The other range is 9..10, which doesn't touch 1..5.
    EXPECT_TRUE(a.intersection({MediaTime(9, 1), MediaTime(1, 1)}).isEmpty());
}
