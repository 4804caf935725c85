/*
 * Runs test signals through the high-pass filter and compares levels and samples. Both tests
 * prepare a filter, then let runInBlocks rewrite a signal in place. One checks the gain against a
 * known curve, the other checks that small blocks reproduce a run in blocks of 30000.
 */
#include "export/HighPassFilter.h"
#include "export/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace norvale {
namespace {

constexpr double kRate = 48000;

// The last block is cut to what is left: 10000 frames in blocks of 4096 go as 4096, 4096 and 1808.
// `block` must not be 0, or the loop would not advance.
void runInBlocks(HighPassFilter& filter, test::Planar& signal, std::size_t block) {
    const std::size_t frames = signal[0].size();
    for (std::size_t first = 0; first < frames; first += block) {
        float* channels[2] = {signal[0].data() + first, signal[1].data() + first};
        filter.process(channels, static_cast<int>(std::min(block, frames - first)));
    }
}

// Skips the first half so that the filter's settling at the start does not colour the level.
double rmsOfSecondHalf(const std::vector<float>& x) {
    double sum = 0;
    for (std::size_t i = x.size() / 2; i < x.size(); ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(x.size() - x.size() / 2));
}

TEST(HighPassFilterTest, AttenuatesTwelveDecibelsPerOctaveBelowTheCutoff) {
    struct Case {
        const char* name;
        double frequencyHz;
        double gainDb;   // of a second-order Butterworth high pass at 80 Hz
    };
    // With r = f/80 the gain is 10·log10(r⁴/(1+r⁴)). At 40 Hz r⁴ is 1/16, so the ratio is 1/17, or
    // -12.30 dB.
    const Case cases[] = {
        {"two octaves below", 20, -24.10},
        {"one octave below", 40, -12.30},
        {"at the cutoff", 80, -3.01},
        {"one octave above", 160, -0.26},
        {"speech band", 1000, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HighPassFilter filter(80);
        filter.prepare(kRate, 2, 4096);
        test::Planar signal = test::sine(c.frequencyHz, 0.5, 2, 2);
        const double before = rmsOfSecondHalf(signal[1]);
        runInBlocks(filter, signal, 4096);
        EXPECT_NEAR(20 * std::log10(rmsOfSecondHalf(signal[1]) / before), c.gainDb, 0.1);
    }
}

TEST(HighPassFilterTest, BlockSizeDoesNotChangeTheOutput) {
    const test::Planar input = test::pinkNoise(0.5, 2, 99);
    test::Planar reference = input;
    HighPassFilter whole(80);
    whole.prepare(kRate, 2, 30000);
    runInBlocks(whole, reference, 30000);
    for (std::size_t block : {std::size_t{1}, std::size_t{333}, std::size_t{4096}}) {
        SCOPED_TRACE(testing::Message() << "blocks of " << block);
        test::Planar signal = input;
        HighPassFilter filter(80);
        filter.prepare(kRate, 2, 4096);
        runInBlocks(filter, signal, block);
        // Compared without a margin, so the state carried between calls and the rounding must not
        // depend on where a block ends.
        EXPECT_EQ(signal, reference);
    }
    EXPECT_EQ(whole.latencySeconds(), 0);
}

}  // namespace
}  // namespace norvale
