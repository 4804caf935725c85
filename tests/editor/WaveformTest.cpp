/*
 * Feeds buffers of constant samples, placed at chosen frame positions, to a WaveformFeeder and
 * checks the peaks that finish() hands over, then how WaveformPeaks::bins() spreads peaks over
 * evenly timed bins. The feeding tests run at 48 kHz and 100 peaks per second, so 480 frames make
 * one peak and an expected index is a frame position divided by 480. finish() is called on an
 * rvalue, so a feeder is fed in order, finished once and then left alone.
 */
#include "editor/WaveformFeeder.h"
#include "editor/WaveformPeaks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace norvale;

namespace {

std::vector<float> constant(int64_t frames, int channels, float value) {
    return std::vector<float>(static_cast<size_t>(frames * channels), value);
}

// The length passed on counts floats over all channels, while position counts frames.
void feed(WaveformFeeder& feeder, const std::vector<float>& samples, int channels, int64_t position) {
    feeder.feed(samples.data(), static_cast<int64_t>(samples.size()), channels, position);
}

}  // namespace

TEST(WaveformFeederTest, PeakSizeFollowsTheSampleRate) {
    struct Case {
        const char* name;
        double rate;
        double requested;
        int64_t samplesPerPeak;
        double peaksPerSecond;
    };
    // A peak spans rate / requested samples, rounded: 22050 / 100 = 220.5 gives 221, so the real
    // rate drops to about 99.77 peaks per second. It never falls below one sample per peak, where
    // the peak rate equals the sample rate.
    const Case cases[] = {
        {"48 kHz", 48000, 100, 480, 100},
        {"44.1 kHz", 44100, 100, 441, 100},
        {"22.05 kHz rounds half away", 22050, 100, 221, 22050.0 / 221},
        {"no rate asked", 48000, 0, 1, 48000},
        {"more peaks than samples", 100, 80, 1, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaveformFeeder feeder(c.rate, c.requested);
        EXPECT_EQ(feeder.samplesPerPeak(), c.samplesPerPeak);
        EXPECT_DOUBLE_EQ(feeder.peaksPerSecond(), c.peaksPerSecond);
    }
}

TEST(WaveformFeederTest, FeedsPeaksGapsAndOverlaps) {
    {
        SCOPED_TRACE("2.004 s of stereo: 200 whole peaks and a partial one; 1.5 clips to 1");
        WaveformFeeder feeder(48000, 100);
        // 96192 frames are 200 × 480 + 192; finish() turns the last 192 into peak 200.
        std::vector<float> samples = constant(96192, 2, 0.25f);
        samples[2 * 480 * 7 + 1] = -1.5f;   // right channel inside peak 7
        feed(feeder, samples, 2, 0);
        const WaveformPeaks peaks = std::move(feeder).finish();
        ASSERT_EQ(peaks.values.size(), 201u);
        EXPECT_FLOAT_EQ(peaks.values[6], 0.25f);
        EXPECT_FLOAT_EQ(peaks.values[7], 1.0f);
        EXPECT_FLOAT_EQ(peaks.values[200], 0.25f);
    }
    {
        SCOPED_TRACE("a gap of one second after a whole peak adds 100 silent peaks");
        WaveformFeeder feeder(48000, 100);
        feed(feeder, constant(4800, 1, 0.5f), 1, 0);
        // The first buffer fills peaks 0 to 9 and the 48000 missing frames are peaks 10 to 109, so
        // this one lands at 110.
        feed(feeder, constant(480, 1, 0.5f), 1, 4800 + 48000);
        const WaveformPeaks peaks = std::move(feeder).finish();
        ASSERT_EQ(peaks.values.size(), 111u);
        EXPECT_FLOAT_EQ(peaks.values[9], 0.5f);
        for (int i = 10; i < 110; ++i) EXPECT_EQ(peaks.values[i], 0.0f) << i;
        EXPECT_FLOAT_EQ(peaks.values[110], 0.5f);
    }
    {
        SCOPED_TRACE("a gap inside a peak closes it with its maximum, as the first of the 100");
        WaveformFeeder feeder(48000, 100);
        feed(feeder, constant(240, 1, 0.5f), 1, 0);
        // Sound resumes at frame 48240, which is 100 × 480 + 240, so these 480 frames straddle
        // peaks 100 and 101 and both read 0.75.
        feed(feeder, constant(480, 1, 0.75f), 1, 240 + 48000);
        const WaveformPeaks peaks = std::move(feeder).finish();
        ASSERT_EQ(peaks.values.size(), 102u);
        EXPECT_FLOAT_EQ(peaks.values[0], 0.5f);
        EXPECT_EQ(peaks.values[1], 0.0f);
        EXPECT_FLOAT_EQ(peaks.values[100], 0.75f);
        EXPECT_FLOAT_EQ(peaks.values[101], 0.75f);
    }
    {
        SCOPED_TRACE("an overlap of 10 frames is read once");
        WaveformFeeder feeder(48000, 100);
        feed(feeder, constant(480, 1, 0.1f), 1, 0);
        std::vector<float> next = constant(490, 1, 0.2f);
        // Louder than either buffer's own level, so reading the repeated frames again would show
        // as 0.9 in a peak.
        for (int i = 0; i < 10; ++i) next[i] = 0.9f;   // repeats frames 470…479
        feed(feeder, next, 1, 470);
        const WaveformPeaks peaks = std::move(feeder).finish();
        ASSERT_EQ(peaks.values.size(), 2u);
        EXPECT_FLOAT_EQ(peaks.values[0], 0.1f);
        EXPECT_FLOAT_EQ(peaks.values[1], 0.2f);
    }
}

TEST(WaveformFeederTest, ABadTimestampFillsSilenceOnlyToTheTracksEnd) {
    // A 3-second track whose second buffer claims to start ten hours in.
    WaveformFeeder feeder(48000, 100, 3 * 48000);
    feed(feeder, constant(48000, 1, 0.5f), 1, 0);
    // Ten hours would be 3.6 million silent peaks. The track length given to the constructor stops
    // the silence at 144000 / 480 = 300 peaks, and the late buffer still follows as peak 300.
    feed(feeder, constant(480, 1, 0.5f), 1, feeder.framePosition(platform::MediaTime::fromSeconds(36000, 600)));
    const WaveformPeaks peaks = std::move(feeder).finish();
    ASSERT_EQ(peaks.values.size(), 301u);
    EXPECT_EQ(peaks.values[299], 0.0f);
    EXPECT_FLOAT_EQ(peaks.values[300], 0.5f);
}

TEST(WaveformPeaksTest, Bins) {
    const WaveformPeaks peaks{100, {0.1f, 0.5f, 0.2f, 0.9f, 0.3f}};
    struct Case {
        const char* name;
        int count;
        double start;
        double binDuration;
        std::vector<float> expected;
    };
    // A bin holds the maximum of its peaks. In the last row the bins span peaks 2 to 3.5 and 3.5
    // to 5: the first reads only 0.2, as the peak cut by its end is left to the next bin, which
    // reads 0.9.
    const Case cases[] = {
        {"no bins", 0, 0, 0.01, {}},
        {"a negative start", 3, -1, 0.01, {0, 0, 0}},
        {"a start that is not a number", 2, NAN, 0.01, {0, 0}},
        {"no bin duration", 2, 0, 0, {0, 0}},
        {"one bin per peak", 5, 0, 0.01, {0.1f, 0.5f, 0.2f, 0.9f, 0.3f}},
        {"two peaks per bin", 3, 0, 0.02, {0.5f, 0.9f, 0.3f}},
        {"narrow bins repeat their peak, none past the end", 7, 0.04, 0.001, {0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f}},
        {"past the data", 3, 0.04, 0.01, {0.3f, 0, 0}},
        {"from a later start", 2, 0.02, 0.015, {0.2f, 0.9f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(peaks.bins(c.count, c.start, c.binDuration), c.expected);
    }
    // Without a peak rate or peaks the result still has the number of bins asked for, all silent.
    EXPECT_EQ((WaveformPeaks{0, {0.5f}}).bins(2, 0, 0.01), (std::vector<float>{0, 0}));
    EXPECT_EQ((WaveformPeaks{100, {}}).bins(2, 0, 0.01), (std::vector<float>{0, 0}));
}
