/*
 * Follows a level from samples to the drawn meter. `MeterAnalyzer` gathers samples into slices of
 * 10 ms and publishes a reading for each finished slice to a `MeterChannel`, together with the
 * time it is due. The channel answers for a given moment, and `LevelMeter` joins a processed and a
 * raw channel into one set of levels. `MeterScale` then turns decibels into coloured segments and
 * a marker position. The analyzer keeps its state between calls, so tests that use `feed` advance
 * one running time `t` through all their steps.
 */
#include "audio/LevelMeter.h"
#include "audio/MeterAnalyzer.h"
#include "audio/MeterScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace norvale;

namespace {

constexpr double kRate = 48'000;
// The analyzer counts seconds from 0 while the channel counts nanoseconds; this is the nanosecond
// time that belongs to second 0.
constexpr uint64_t kStartNs = 1'000'000'000'000;

// Feeds `seconds` of a constant-magnitude signal (square wave) into the analyzer, timed from
// `*t`, and returns the reading published for the last slice.
MeterReading feed(MeterAnalyzer& analyzer, MeterChannel& channel, double* t, double seconds, float magnitude) {
    // Rounded, since a product that lands just below a whole number would lose a frame if it were
    // cut off, and the slice would stay unfinished.
    const auto n = static_cast<int64_t>(std::llround(seconds * kRate));
    std::vector<float> samples(static_cast<size_t>(n));
    // The sign alternates but the magnitude is constant, so peak and RMS are the same level.
    for (int64_t i = 0; i < n; ++i) samples[static_cast<size_t>(i)] = (i % 2 ? magnitude : -magnitude);
    const double start = *t;
    const uint64_t startNs = kStartNs + static_cast<uint64_t>(std::llround(start * 1e9));
    analyzer.analyze(samples.data(), n, start, kRate, channel,
                     [&](int64_t o) { return startNs + static_cast<uint64_t>(std::llround(o / kRate * 1e9)); });
    *t += seconds;
    // Read at the end of the block, after `*t` has moved on, which is when its last slice is due.
    return channel.reading(kStartNs + static_cast<uint64_t>(std::llround(*t * 1e9)));
}

// For magnitudes above zero only, as zero gives minus infinity. 0.5 gives about -6.02 dB.
float db(float magnitude) { return 20.0f * std::log10(magnitude); }

}  // namespace

TEST(LevelMeterTest, PeakFallsAndHeldPeakWaitsThenFollows) {
    MeterAnalyzer analyzer;
    MeterChannel channel;
    double t = 0;
    const float burst = std::pow(10.0f, -3.0f / 20.0f);
    MeterReading r = feed(analyzer, channel, &t, 0.1, burst);
    EXPECT_NEAR(r.peak, -3.0, 0.01);
    EXPECT_NEAR(r.peakHold, -3.0, 0.01);
    EXPECT_NEAR(r.rms, -3.0, 0.02) << "a square wave's RMS equals its peak";
    EXPECT_FALSE(r.isClipping);

    // `seconds` is the length of this step, while the names give the silence so far. The peak is
    // -3 minus 20 dB for each second: after 1.4 s that is -31. Once 1.5 s are over the hold drops
    // straight to the current peak, -33, rather than sliding down from -3.
    struct Step { const char* name; double seconds; double peak; double hold; };
    const Step steps[] = {
        {"0.5 s of silence: 20 dB per second", 0.5, -13.0, -3.0},
        {"1.4 s: the hold is still up", 0.9, -31.0, -3.0},
        {"1.5 s: the hold follows the peak", 0.1, -33.0, -33.0},
        {"2.0 s", 0.5, -43.0, -43.0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        r = feed(analyzer, channel, &t, s.seconds, 0.0f);
        EXPECT_NEAR(r.peak, s.peak, 0.02);
        EXPECT_NEAR(r.peakHold, s.hold, 0.02);
        EXPECT_EQ(r.rms, -160.0f) << "the 300 ms window holds silence only";
    }
}

TEST(LevelMeterTest, ClippingShowsForTwoAndAHalfSeconds) {
    MeterAnalyzer analyzer;
    MeterChannel channel;
    double t = 0;
    // One hundredth of a second is exactly one slice of 480 frames, so each short call publishes
    // one reading. The threshold lies above 0.998 and no higher than 0.999.
    EXPECT_FALSE(feed(analyzer, channel, &t, 0.01, 0.998f).isClipping);
    EXPECT_TRUE(feed(analyzer, channel, &t, 0.01, 0.999f).isClipping);   // slice ends at 0.02 s
    EXPECT_TRUE(feed(analyzer, channel, &t, 2.49, 0.1f).isClipping);     // last slice ends at 2.51 s
    EXPECT_FALSE(feed(analyzer, channel, &t, 0.01, 0.1f).isClipping) << "2.52 s: 2.5 s after the clipping slice";
}

TEST(LevelMeterTest, LoudnessCoversTheNewest300Milliseconds) {
    MeterAnalyzer analyzer;
    MeterChannel channel;
    double t = 0;
    // One second more than fills the 300 ms window, so nothing from before the tone counts.
    feed(analyzer, channel, &t, 1.0, 0.5f);
    // 150 ms of silence after a steady level: half the window is silent, -3 dB.
    EXPECT_NEAR(feed(analyzer, channel, &t, 0.15, 0.0f).rms, db(0.5f) - 3.01, 0.05);
    // 0.3 s at 48,000 frames per second, held as 30 slices of 480 frames.
    EXPECT_EQ(analyzer.ballistics.windowFrames, 14'400);
    EXPECT_EQ(analyzer.ballistics.sliceCount, 30);
    // A partial slice stays in the analyzer.
    std::vector<float> few(100, 0.25f);
    analyzer.analyze(few.data(), 100, t, kRate, channel, [](int64_t) { return uint64_t{1}; });
    // Exactly 100 also shows that the earlier blocks ended on a slice boundary and left nothing
    // over.
    EXPECT_EQ(analyzer.sliceFrames, 100);
    EXPECT_FLOAT_EQ(analyzer.slicePeak, 0.25f);
}

TEST(LevelMeterTest, IgnoresNonFiniteSamples) {
    MeterAnalyzer analyzer;
    MeterChannel channel;
    std::vector<float> samples(480, 0.5f);
    // A single NaN added to a sum of squares would turn the whole RMS into NaN.
    samples[10] = std::numeric_limits<float>::quiet_NaN();
    samples[20] = std::numeric_limits<float>::infinity();
    analyzer.analyze(samples.data(), 480, 0.0, kRate, channel, [](int64_t) { return kStartNs; });
    const MeterReading r = channel.reading(kStartNs);
    EXPECT_NEAR(r.peak, db(0.5f), 0.01);
    EXPECT_TRUE(std::isfinite(r.rms));
    // The level is near -6 dB. The bound also rules out counting the 29 slices not yet filled as
    // silence, which would give about -21 dB.
    EXPECT_GT(r.rms, -10.0f);
}

TEST(LevelMeterTest, ChannelReadsTheNewestDueReading) {
    MeterChannel channel;
    const auto reading = [](float peak) { return MeterReading{peak, peak, peak, false}; };
    EXPECT_EQ(channel.reading(kStartNs), MeterReading::silent()) << "empty";
    channel.publish(reading(-10), kStartNs + 100);
    channel.publish(reading(-20), kStartNs + 300);
    // Published last but due second: the channel must choose by due time, not by the order of
    // publishing.
    channel.publish(reading(-30), kStartNs + 200);

    // The answer is the reading with the latest due time not after `now`. It holds for exactly one
    // second; a nanosecond more and the channel reads silent.
    struct Case { const char* name; uint64_t now; float peak; };
    const Case cases[] = {
        {"all due in the future", kStartNs + 50, -160},
        {"only the first is due", kStartNs + 100, -10},
        {"published out of order", kStartNs + 250, -30},
        {"the newest due", kStartNs + 300, -20},
        {"exactly 1 s after", kStartNs + 300 + 1'000'000'000, -20},
        {"stale", kStartNs + 301 + 1'000'000'000, -160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(channel.reading(c.now).peak, c.peak);
    }
    // Wrapping the 64 slots keeps only the newest readings.
    for (int i = 0; i < 70; ++i) channel.publish(reading(-40 - static_cast<float>(i) / 10), kStartNs + 1000 + i);
    // The last of the 70 readings has i = 69, so its peak is -40 - 6.9 = -46.9.
    EXPECT_FLOAT_EQ(channel.reading(kStartNs + 2000).peak, -46.9f);
    channel.reset();
    EXPECT_EQ(channel.reading(kStartNs + 2000), MeterReading::silent());
}

// Packing keeps two decimals and limits finite levels to the range, so 35 becomes 20. Infinity
// does not become 20: a value that is not finite reads as silence.
TEST(LevelMeterTest, PacksLevelsInHundredthsBetweenMinus160And20) {
    struct Case { const char* name; float in; float out; };
    const Case cases[] = {
        {"ordinary", -12.344f, -12.34f},
        {"half rounds away from zero", -12.345f, -12.35f},
        {"above +20", 35.0f, 20.0f},
        {"exactly -160", -160.0f, -160.0f},
        {"below -160", -300.0f, -160.0f},
        {"NaN", std::numeric_limits<float>::quiet_NaN(), -160.0f},
        {"+infinity", std::numeric_limits<float>::infinity(), -160.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MeterReading r = unpackMeterReading(packMeterReading(MeterReading{c.in, c.in, c.in, true}));
        EXPECT_FLOAT_EQ(r.peak, c.out);
        EXPECT_FLOAT_EQ(r.peakHold, c.out);
        EXPECT_FLOAT_EQ(r.rms, c.out);
        EXPECT_TRUE(r.isClipping);
    }
    // With three levels at -160 and no clipping, no bit from 48 upwards is set.
    EXPECT_EQ(packMeterReading(MeterReading::silent()) >> 48, 0u);
}

TEST(LevelMeterTest, LevelsCombineProcessedAndRaw) {
    LevelMeter meter;
    meter.processed.publish(MeterReading{-6, -3, -12, false}, kStartNs);
    meter.raw.publish(MeterReading{-1, -1, -5, true}, kStartNs);
    // The processed reading supplies three levels, the raw one two and the clipping flag, which is
    // true here although the processed reading does not clip.
    EXPECT_EQ(meter.levels(kStartNs), (AudioLevels{-6, -3, -12, -1, -5, true}));
    meter.reset();
    EXPECT_EQ(meter.levels(kStartNs), AudioLevels{});
}

TEST(MeterScaleTest, SegmentsAndMarker) {
    using MeterScale::Segment;
    using MeterScale::Zone;
    // The bar spans 60 dB, so a level fills (db + 60) / 60 of it: -30 gives 0.5 and -1 gives
    // 59/60. Each segment starts where the one before it ends.
    struct Case { const char* name; double db; std::vector<Segment> segments; };
    const Case cases[] = {
        {"below the bar", -70, {}},
        {"not a number", std::nan(""), {}},
        {"halfway", -30, {{Zone::green, 0, 0.5}}},
        {"into the red", -1, {{Zone::green, 0, MeterScale::kYellowStart},
                              {Zone::yellow, MeterScale::kYellowStart, MeterScale::kRedStart},
                              {Zone::red, MeterScale::kRedStart, 59.0 / 60.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MeterScale::segments(c.db), c.segments);
    }
    // This is 0.8 in single precision widened to double; a plain double 0.8 would not compare
    // equal.
    EXPECT_EQ(MeterScale::kYellowStart, 0.800000011920929);
    // No marker at or below -60, nor when the bar is no wider than the marker itself.
    EXPECT_FALSE(MeterScale::markerOffset(-70, 100, 4));
    EXPECT_FALSE(MeterScale::markerOffset(-60, 100, 4));
    EXPECT_FALSE(MeterScale::markerOffset(-10, 4, 4));
    // The marker is centred on its level and kept inside the bar: 59.5/60 of 100 is 99.17, less
    // half the marker 97.17, limited to 100 - 4 = 96. At -30 it is 50 - 2 = 48.
    EXPECT_EQ(MeterScale::markerOffset(-0.5, 100, 4), 96.0);
    EXPECT_EQ(MeterScale::markerOffset(-30, 100, 4), 48.0);
}
