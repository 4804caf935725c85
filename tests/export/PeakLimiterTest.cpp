/*
 * Feeds synthetic two-channel signals through a PeakLimiter and compares what comes out with the
 * ceiling, the configured gain and the reported delay. The audio tests go the same way: construct
 * with parameters, call prepare, then let runInBlocks overwrite the signal in place, so a test
 * that needs the input afterwards works on a copy. Output frame n carries input frame n minus the
 * look-ahead, which is why expected positions are shifted by lookAheadFrames().
 */
#include "export/PeakLimiter.h"
#include "export/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace norvale {
namespace {

constexpr double kRate = 48000;

PeakLimiter::Parameters withGains(double preGainDb, double ceilingDb = 0) {
    PeakLimiter::Parameters p;
    p.preGainDb = preGainDb;
    p.ceilingDb = ceilingDb;
    return p;
}

// Replaces the signal with the limiter's output, passing pointers into both channel buffers. The
// last block is shortened to what remains: 48000 frames in blocks of 4096 end with one of 2944.
// `block` must be above zero or the loop would not advance, and the tests keep it within the size
// given to prepare.
void runInBlocks(PeakLimiter& limiter, test::Planar& signal, std::size_t block) {
    const std::size_t frames = signal[0].size();
    for (std::size_t first = 0; first < frames; first += block) {
        float* channels[2] = {signal[0].data() + first, signal[1].data() + first};
        limiter.process(channels, static_cast<int>(std::min(block, frames - first)));
    }
}

// Largest magnitude over all channels in [from, to), with `to` cut to the channel's length. An
// empty range gives 0.
float peakOf(const test::Planar& signal, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    float peak = 0;
    for (const auto& ch : signal)
        for (std::size_t i = from; i < std::min(to, ch.size()); ++i) peak = std::max(peak, std::fabs(ch[i]));
    return peak;
}

// Spikes start half a spacing in, so the first has silence ahead of it: with `every` at 1000 they
// fall on 500, 1500 and so on. The second channel has the opposite sign and half the height, so
// the channels are told apart and negative peaks occur too.
test::Planar impulses(std::size_t frames, std::size_t every, float height) {
    test::Planar s(2, std::vector<float>(frames, 0.0f));
    for (std::size_t i = every / 2; i < frames; i += every) {
        s[0][i] = height;
        s[1][i] = -height / 2;
    }
    return s;
}

TEST(PeakLimiterTest, NothingPassesTheCeiling) {
    struct Case {
        const char* name;
        std::function<test::Planar()> make;
        double preGainDb;
        double ceilingDb;
    };
    const Case cases[] = {
        {"sine raised by 12 dB", [] { return test::sine(997, 1, 1, 2); }, 12, 0},
        {"noise raised by 30 dB to a -1 dB ceiling", [] { return test::pinkNoise(1, 2, 5); }, 30, -1},
        {"isolated impulses at +12 dBFS", [] { return impulses(48000, 1000, 4.0f); }, 0, 0},
        {"impulses closer than the look-ahead", [] { return impulses(48000, 40, 4.0f); }, 0, -3},
        {"full-scale square bursts raised by 40 dB",
         [] {
             test::Planar s = test::silence(1, 2);
             // Stretches of 2000 silent frames alternate with 2000 frames of a square wave that
             // flips every 24 frames, which is 1000 Hz at 48 kHz. Each burst thus hits the limiter
             // at full level straight out of silence.
             for (std::size_t i = 0; i < s[0].size(); ++i)
                 s[0][i] = s[1][i] = (i / 2000) % 2 ? ((i / 24) % 2 ? 1.0f : -1.0f) : 0.0f;
             return s;
         },
         40, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::Planar signal = c.make();
        PeakLimiter limiter(withGains(c.preGainDb, c.ceilingDb));
        limiter.prepare(kRate, 2, 4096);
        runInBlocks(limiter, signal, 4096);
        // Converted to float because the samples are floats and the comparison below has no
        // tolerance. A ceiling of -1 dB becomes about 0.891.
        const auto ceiling = static_cast<float>(test::dbToLinear(c.ceilingDb));
        const float peak = peakOf(signal);
        EXPECT_LE(peak, ceiling);
        // Limited, not crushed: the loudest frames still come close to the ceiling.
        EXPECT_GT(peak, ceiling * 0.9f);
    }
}

TEST(PeakLimiterTest, BelowTheCeilingOnlyDelaysAndAppliesThePreGain) {
    struct Case {
        const char* name;
        double attackSeconds;
        double preGainDb;
        int delayFrames;
    };
    const Case cases[] = {
        {"2 ms look-ahead, +6 dB", 0.002, 6.0206, 96},
        {"no look-ahead, -6 dB", 0, -6.0206, 0},
        {"127.5 frames round away from zero", 127.5 / kRate, 0, 128},
    };
    // 0.45 leaves room for the largest gain used: +6.0206 dB doubles it to 0.9, still under the
    // ceiling of 1.0, so no limiting may show in the output.
    const test::Planar input = impulses(20000, 700, 0.45f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeakLimiter::Parameters p = withGains(c.preGainDb);
        p.attackSeconds = c.attackSeconds;
        PeakLimiter limiter(p);
        limiter.prepare(kRate, 2, 4096);
        EXPECT_EQ(limiter.lookAheadFrames(), c.delayFrames);
        EXPECT_DOUBLE_EQ(limiter.latencySeconds(), c.delayFrames / kRate);
        test::Planar output = input;
        runInBlocks(limiter, output, 4096);
        const double gain = test::dbToLinear(c.preGainDb);
        for (int ch = 0; ch < 2; ++ch) {
            for (std::size_t i = 0; i < input[ch].size(); ++i) {
                // The first delayFrames outputs must be silent, as no input has come through yet.
                // With 96 frames of delay the impulse at 350 is expected at 446.
                const double expected = i >= std::size_t(c.delayFrames) ? input[ch][i - c.delayFrames] * gain : 0;
                ASSERT_NEAR(output[ch][i], expected, 1e-6) << "channel " << ch << " frame " << i;
            }
        }
    }
}

TEST(PeakLimiterTest, BlockSizeDoesNotChangeTheOutput) {
    const test::Planar input = test::pinkNoise(0.5, 2, 3);
    test::Planar reference = input;
    // 24 dB is a factor of about 15.8, which drives the noise far over the ceiling, so the gain is
    // moving while blocks end. The 24000 input frames fit into a single block of 30000, which
    // makes this the run without any block boundary.
    PeakLimiter whole(withGains(24));
    whole.prepare(kRate, 2, 30000);
    runInBlocks(whole, reference, 30000);
    for (std::size_t block : {std::size_t{1}, std::size_t{100}, std::size_t{4096}}) {
        SCOPED_TRACE(testing::Message() << "blocks of " << block);
        test::Planar output = input;
        PeakLimiter limiter(withGains(24));
        limiter.prepare(kRate, 2, 4096);
        runInBlocks(limiter, output, block);
        // Exact equality: state carried from one process call to the next must not depend on where
        // the calls were split, even by rounding.
        EXPECT_EQ(output, reference);
    }
}

TEST(PeakLimiterTest, GainRecoversWithTheDecayTime) {
    // A steady half-scale tone with one spike of 4.0: the tone dips around the spike and is back
    // at full level a few decay times (0.024 s) later.
    test::Planar signal = test::sine(1000, 0.5, 1, 2);
    const std::size_t spike = 24000;
    signal[0][spike] = 4.0f;
    PeakLimiter limiter(withGains(0));
    limiter.prepare(kRate, 2, 4096);
    runInBlocks(limiter, signal, 4096);
    const std::size_t lag = limiter.lookAheadFrames();
    const std::size_t ms = 48;
    EXPECT_LE(peakOf(signal, spike + lag, spike + lag + 1), 1.0f);
    // The peak is taken over both channels, though only the first has the spike. Staying under
    // half of the tone's level therefore needs the second channel turned down as well, by a gain
    // the channels share.
    EXPECT_LT(peakOf(signal, spike + lag + 1 * ms, spike + lag + 5 * ms), 0.5f * 0.5f);    // still held down
    EXPECT_NEAR(peakOf(signal, spike + lag + 200 * ms, spike + lag + 250 * ms), 0.5f, 0.005f);
    EXPECT_NEAR(peakOf(signal, lag, spike), 0.5f, 0.005f);   // untouched before the look-ahead
}

TEST(PeakLimiterTest, PreGainIsClampedToItsRange) {
    EXPECT_EQ(PeakLimiter(withGains(60)).parameters().preGainDb, PeakLimiter::kMaximumPreGainDb);
    EXPECT_EQ(PeakLimiter(withGains(-60)).parameters().preGainDb, PeakLimiter::kMinimumPreGainDb);
    EXPECT_EQ(PeakLimiter(withGains(12.5)).parameters().preGainDb, 12.5);
}

}  // namespace
}  // namespace norvale
