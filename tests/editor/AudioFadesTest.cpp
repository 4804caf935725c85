// Volume automation of kept segments and level changes, in media time and in samples.

#include "editor/AudioFades.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace norvale;
using platform::MediaTime;
using platform::TimeRange;
using AudioFades::Level;
using AudioFades::Ramp;
using AudioFades::SampleRamp;

namespace {

// A timescale of 10000 gives ticks of 0.1 ms, so the boundaries in the tables are whole ticks:
// 1.9925 s is 19925. That is what allows ranges to be compared exactly.
TimeRange seconds(double start, double end) {
    return TimeRange::fromStartEnd(MediaTime::fromSeconds(start, 10000), MediaTime::fromSeconds(end, 10000));
}
Ramp ramp(float from, float to, double start, double end) { return Ramp{from, to, seconds(start, end)}; }

// The gain of sample `s` under `ramps` (1 outside every ramp).
float sampleGain(const std::vector<SampleRamp>& ramps, int64_t s) {
    // Ramps are half-open, so at a shared boundary only the later one applies, and a ramp of
    // length 0 matches no sample and never divides by zero. For a ramp from 0 to 1 over 720
    // samples, sample 360 gives 0.5 and the last one 719/720.
    for (const SampleRamp& r : ramps)
        if (s >= r.start && s < r.start + r.length)
            return r.from + (r.to - r.from) * static_cast<float>(s - r.start) / static_cast<float>(r.length);
    return 1;
}

// The gain at `t` under media-time ramps.
float timeGain(const std::vector<Ramp>& ramps, double t) {
    // The same half-open rule as in sampleGain, so the two curves can be compared right up to
    // their boundaries.
    for (const Ramp& r : ramps) {
        const double a = r.range.start.seconds(), b = r.range.end().seconds();
        if (t >= a && t < b) return r.from + (r.to - r.from) * static_cast<float>((t - a) / (b - a));
    }
    return 1;
}

}  // namespace

TEST(AudioFadesTest, SegmentsAndLevelsGiveTheirRamps) {
    struct Case {
        const char* name;
        std::vector<TimeRange> segments;
        std::vector<Level> levels;
        std::vector<Ramp> expected;
    };
    // Stretches at gain 1 have no ramp, while a held level has a flat one: nothing is listed from
    // 0.015 to 1.9925 s, but 0.5 to 0.5 is. A crossfade of 15 ms reaches 7.5 ms to each side, so a
    // change at 2 s runs from 1.9925 to 2.0075 s. In the case 4 ms in, the edge fade has reached
    // 0.002/0.015 = 0.133 where the crossfade starts and 0.006/0.015 = 0.4 where it ends; times
    // the level gains 1 and 0.5 this gives 0.133 and 0.2.
    const Case cases[] = {
        {"one segment fades in and out", {seconds(0, 10)}, {}, {ramp(0, 1, 0, 0.015), ramp(1, 0, 9.985, 10)}},
        {"a level crossfades over 15 ms centred on each change",
         {seconds(0, 10)},
         {{seconds(2, 4), 0.5f}},
         {ramp(0, 1, 0, 0.015), ramp(1, 0.5f, 1.9925, 2.0075), ramp(0.5f, 0.5f, 2.0075, 3.9925),
          ramp(0.5f, 1, 3.9925, 4.0075), ramp(1, 0, 9.985, 10)}},
        {"adjacent levels of one gain join without a crossfade",
         {seconds(0, 10)},
         {{seconds(2, 3), 0.5f}, {seconds(3, 4), 0.5f}},
         {ramp(0, 1, 0, 0.015), ramp(1, 0.5f, 1.9925, 2.0075), ramp(0.5f, 0.5f, 2.0075, 3.9925),
          ramp(0.5f, 1, 3.9925, 4.0075), ramp(1, 0, 9.985, 10)}},
        {"where levels overlap the earlier start decides",
         {seconds(0, 10)},
         {{seconds(3, 5), 0.25f}, {seconds(2, 4), 0.5f}},
         {ramp(0, 1, 0, 0.015), ramp(1, 0.5f, 1.9925, 2.0075), ramp(0.5f, 0.5f, 2.0075, 3.9925),
          ramp(0.5f, 0.25f, 3.9925, 4.0075), ramp(0.25f, 0.25f, 4.0075, 4.9925), ramp(0.25f, 1, 4.9925, 5.0075),
          ramp(1, 0, 9.985, 10)}},
        {"a change 4 ms in is crossfaded over 2 ms each side",
         {seconds(0, 1)},
         {{seconds(0.004, 0.5), 0.5f}},
         // The edge fade (to 0.015 s) and the crossfade overlap: their product at each boundary.
         {ramp(0, 1.0f * (0.002f / 0.015f), 0, 0.002),
          ramp(1.0f * (0.002f / 0.015f), 0.5f * (0.006f / 0.015f), 0.002, 0.006),
          ramp(0.5f * (0.006f / 0.015f), 0.5f, 0.006, 0.015), ramp(0.5f, 0.5f, 0.015, 0.4925),
          ramp(0.5f, 1, 0.4925, 0.5075), ramp(1, 0, 0.985, 1)}},
        {"a 20 ms segment fades over half its length each way",
         {seconds(0, 0.02)},
         {},
         {ramp(0, 1, 0, 0.01), ramp(1, 0, 0.01, 0.02)}},
        {"two segments dip at their common boundary",
         {seconds(0, 1), seconds(1, 2)},
         {},
         {ramp(0, 1, 0, 0.015), ramp(1, 0, 0.985, 1), ramp(0, 1, 1, 1.015), ramp(1, 0, 1.985, 2)}},
        {"an empty segment and levels outside every segment do nothing",
         {seconds(3, 3)},
         {{seconds(5, 6), 0.5f}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = AudioFades::ramps(c.segments, c.levels);
        // Stops the case here when the counts differ, since the loop indexes both lists.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            // Times must match exactly, gains only within 1e-6, because some are products of
            // rounded floats.
            EXPECT_EQ(got[i].range, c.expected[i].range) << got[i].range.start.seconds() << " … " << got[i].range.end().seconds();
            EXPECT_NEAR(got[i].from, c.expected[i].from, 1e-6);
            EXPECT_NEAR(got[i].to, c.expected[i].to, 1e-6);
        }
    }
}

TEST(AudioFadesTest, HalvingStaysExact) {
    // 15 ms halves to 7.5 ms by widening the timescale, not by rounding.
    const MediaTime h = AudioFades::half(AudioFades::kFadeDuration);
    // 15/2000 s is 7.5 ms, which a timescale of 1000 can't hold as a whole number. The flag is
    // checked as well, so a half that was rounded on the way doesn't pass.
    EXPECT_EQ(h, MediaTime(15, 2000));
    EXPECT_FALSE(h.flags & MediaTime::kHasBeenRounded);
    // A segment of odd length at timescale 44100 fades over exactly half of it.
    const auto ramps = AudioFades::ramps({TimeRange{MediaTime::zero(), MediaTime(441, 44100)}}, {});
    ASSERT_EQ(ramps.size(), 2u);
    // The segment lasts 441/44100 s = 10 ms, too short for two fades of 15 ms, so they meet in its
    // middle. Half of 441 ticks is 220.5, hence the doubled timescale: 441/88200 s = 5 ms.
    EXPECT_EQ(ramps[0].range.end(), MediaTime(441, 88200));
}

TEST(AudioFadesTest, SampleRampsDescribeTheSameCurve) {
    const std::vector<TimeRange> segments{seconds(0, 10)};
    // 15 ms at 48000 samples a second is 720 samples. The segment ends at sample 480000, so the
    // fade-out starts at 480000 - 720 = 479280.
    EXPECT_EQ(AudioFades::sampleRamps(segments, {}, 48000),
              (std::vector<SampleRamp>{{0, 720, 0, 1}, {479280, 720, 1, 0}}));

    // With a level: every sample's gain matches the media-time curve at the sample's time.
    const std::vector<Level> levels{{seconds(2, 4), 0.5f}, {seconds(6.001, 6.003), 0.2f}};
    const auto inTime = AudioFades::ramps(segments, levels);
    const auto inSamples = AudioFades::sampleRamps(segments, levels, 48000);
    // The samples sit where the curves could part: 719 and 720 around the end of the fade-in,
    // 95640 and 96359 as the first and last of the crossfade at 2 s, and 479279 just before the
    // fade-out. The level from 6.001 to 6.003 s covers samples 288048 to 288144 and is shorter
    // than one full crossfade.
    for (int64_t s : {0, 100, 719, 720, 95640, 95700, 95999, 96000, 96359, 150000, 191640, 288030, 288060, 288100, 479279, 479500, 479999}) {
        SCOPED_TRACE(s);
        // In an edge fade the gain moves by 1/720, about 0.0014, per sample, so the tolerance
        // leaves room there for a ramp boundary rounded to a whole sample.
        EXPECT_NEAR(sampleGain(inSamples, s), timeGain(inTime, static_cast<double>(s) / 48000), 2e-3);
    }

    // A ramp within one sample is dropped.
    const auto tiny = AudioFades::sampleRamps({seconds(10.0, 10.00001)}, {}, 48000);
    EXPECT_TRUE(tiny.empty());
}
