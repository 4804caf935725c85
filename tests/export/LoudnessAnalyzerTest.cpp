/*
 * Checks the loudness and true-peak meter against libebur128, against known answers and against
 * itself. Signals are planar, one vector per channel; measure() cuts them into chunks of spans for
 * the analyzer, while measureWithLibebur128() interleaves the same samples for the reference. The
 * analyzer keeps running state between process() calls and can be read after any of them. Several
 * tests therefore compare two analyzers that took different routes to the same input. The gating
 * test skips audio and passes sub-block powers straight to the static integratedLoudness().
 */
#include "export/LoudnessAnalyzer.h"
#include "export/support/TestSignals.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace norvale {
namespace {

using test::Planar;

constexpr double kRate = 48000;
const double kMinusInfinity = -std::numeric_limits<double>::infinity();

// Feeds the whole signal to one analyzer, with a shorter last chunk when the length does not
// divide evenly. The analyzer is returned rather than its result, so callers can also read the
// sub-block powers and the peak. `chunkFrames` must be above 0 for the loop to advance.
LoudnessAnalyzer measure(const Planar& signal, std::size_t chunkFrames, int channels = 2) {
    LoudnessAnalyzer analyzer(kRate, channels);
    const std::size_t frames = signal.front().size();
    for (std::size_t first = 0; first < frames; first += chunkFrames) {
        const auto spans = test::channelSpans(signal, first, std::min(chunkFrames, frames - first));
        analyzer.process(spans);
    }
    return analyzer;
}

// Holds the reference figures in the same units as LoudnessAnalyzer::Measurement, so the tests can
// compare them without converting.
struct Reference {
    double loudness;   // LUFS; -HUGE_VAL when gated out
    double truePeak;   // dBTP
};

Reference measureWithLibebur128(const Planar& signal) {
    const auto channels = static_cast<unsigned>(signal.size());
    // ebur128_destroy takes the address of the state pointer because it also clears it. The
    // deleter hands it the address of its own parameter, and the unique_ptr frees the state on
    // every return.
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> st(
        ebur128_init(channels, static_cast<unsigned long>(kRate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK),
        [](ebur128_state* s) { ebur128_destroy(&s); });
    const std::size_t frames = signal.front().size();
    // libebur128 reads interleaved frames: sample i of channel c goes to i * channels + c, so in
    // stereo frame 10 of the right channel lands at index 21.
    std::vector<float> interleaved(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c) interleaved[i * channels + c] = signal[c][i];
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so does not compile in
    // a function that returns one.
    EXPECT_EQ(ebur128_add_frames_float(st.get(), interleaved.data(), frames), EBUR128_SUCCESS);
    Reference r{};
    EXPECT_EQ(ebur128_loudness_global(st.get(), &r.loudness), EBUR128_SUCCESS);
    double peak = 0;
    for (unsigned c = 0; c < channels; ++c) {
        // The library reports a linear peak per channel. The loudest channel decides, as the
        // analyzer gives one figure for the whole signal.
        double p = 0;
        EXPECT_EQ(ebur128_true_peak(st.get(), c, &p), EBUR128_SUCCESS);
        peak = std::max(peak, p);
    }
    // A peak of 1.0 becomes 0 dBTP. Silence is set to minus infinity directly, without taking the
    // logarithm of 0.
    r.truePeak = peak > 0 ? 20 * std::log10(peak) : kMinusInfinity;
    return r;
}

// 1 kHz stereo sine pieces at the given peak levels (dBFS) and lengths, as the EBU meter tests
// build them.
Planar tonePieces(std::vector<std::pair<double, double>> levelsAndSeconds) {
    std::vector<Planar> pieces;
    for (auto [db, seconds] : levelsAndSeconds) pieces.push_back(test::sine(1000, test::dbToLinear(db), seconds, 2));
    return test::concat(pieces);
}

// Levels the noise with libebur128 and not with the analyzer under test, so the -23 expected later
// is an independent answer. Noise that first measures -20 LUFS is scaled by -3 dB. The fixed seed
// makes each call return the same samples, so repeated use gives identical stretches.
Planar pinkAtMinus23() {
    Planar noise = test::pinkNoise(8, 2, 20261216);
    const Reference r = measureWithLibebur128(noise);
    test::scale(noise, test::dbToLinear(-23 - r.loudness));
    return noise;
}

TEST(LoudnessAnalyzerTest, KWeightingAndInterpolatorMatchTheirPublishedValues) {
    const auto sections = BiquadCascade::kWeighting(48000);
    ASSERT_EQ(sections.size(), 2u);
    // Each row holds b0, b1, b2, a1, a2, with a0 normalised to 1. The order has to match `got`
    // below, and the shelf comes before the high pass.
    const double expected[2][5] = {{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585},
                                   {1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621}};
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s == 0 ? "high shelf" : "high pass");
        const auto& c = sections[s];
        const double got[5] = {c.b0, c.b1, c.b2, c.a1, c.a2};
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(got[i], expected[s][i], 1e-7) << "coefficient " << i;
    }

    const auto& branches = LoudnessAnalyzer::truePeakBranches();
    // The middle branch interpolates halfway between two samples, so its taps read the same from
    // both ends: tap 5 equals tap 6, tap 0 equals tap 11.
    const double middle[12] = {-0.001424, 0.008226, -0.027247, 0.070808, -0.172796, 0.622433,
                               0.622433, -0.172796, 0.070808, -0.027247, 0.008226, -0.001424};
    for (int k = 0; k < 12; ++k) EXPECT_NEAR(branches[1][k], middle[k], 1e-6) << "tap " << k;
    for (int b = 0; b < 3; ++b) {
        // Taps that add up to 1 pass a constant signal at its own level. Another sum would shift
        // the peaks read from that phase.
        double sum = 0;
        for (double t : branches[b]) sum += t;
        EXPECT_NEAR(sum, 1.0, 1e-12) << "branch " << b;
    }
    // The outer phases mirror each other.
    for (int k = 0; k < 12; ++k) EXPECT_NEAR(branches[0][k], branches[2][11 - k], 1e-12);
}

// Holds every signal against libebur128 with fixed margins of 0.1 LU and 0.2 dB. Where the answer
// is known beforehand it is checked too, which would catch an error that both meters share.
TEST(LoudnessAnalyzerTest, AgreesWithTheReferenceMeter) {
    struct Case {
        const char* name;
        std::function<Planar()> make;
        std::optional<double> expectedLufs;   // the known answer, when there is one
        std::optional<double> expectedDbtp;
        // Applies to the known answers only, not to the comparison with libebur128.
        double tolerance;
    };
    // A full-scale sine has a mean square of 0.5. Two channels add up to 1, or 0 LUFS, since the
    // weighting's gain near 1 kHz cancels the -0.691 offset; one channel alone gives 10·log10(0.5)
    // = -3.01. The 12 kHz tone is sampled at about ±0.707 only, so a meter without interpolation
    // would read some 3 dB low. In EBU test 5 no level falls under the relative gate, so the
    // powers average over time: (40 · 0.00251 + 20.1 · 0.01) / 60.1 is about 0.00502, or -23 dB.
    const std::vector<Case> cases = {
        {"997 Hz full scale in both channels", [] { return test::sine(997, 1, 3, 2); }, 0.0, std::nullopt, 0.01},
        {"997 Hz full scale in one channel", [] { return test::sine(997, 1, 3, 2, {0}); }, -3.01, std::nullopt, 0.01},
        {"12 kHz at 45 degrees peaks between samples",
         [] { return test::sine(12000, 1, 1, 2, {}, M_PI / 4); }, std::nullopt, 0.10, 0.02},
        {"pink noise at -23 LUFS", pinkAtMinus23, -23.0, std::nullopt, 0.1},
        {"bursts, silence and a quiet stretch exercise both gates",
         [] {
             // The silence falls to the absolute gate at -70. The -45 dBFS tone passes that one
             // but lies below the relative gate, which sits 10 LU under the mean of the remaining
             // blocks, here near -33. Counting either stretch would pull the result below -23.
             Planar loud = pinkAtMinus23();
             return test::concat({test::silence(2, 2), loud, test::silence(3, 2),
                                  tonePieces({{-45, 4}}), loud, test::silence(1.5, 2)});
         },
         // Only the edges of the loud stretches, where a block straddles silence, stay below.
         -23.0, std::nullopt, 0.25},
        {"EBU test 1: -23 dBFS for 20 s", [] { return tonePieces({{-23, 20}}); }, -23.0, -23.0, 0.1},
        {"EBU test 2: -33 dBFS for 20 s", [] { return tonePieces({{-33, 20}}); }, -33.0, -33.0, 0.1},
        {"EBU test 3: -36/-23/-36 dBFS", [] { return tonePieces({{-36, 10}, {-23, 60}, {-36, 10}}); }, -23.0,
         std::nullopt, 0.1},
        {"EBU test 4: -72/-36/-23/-36/-72 dBFS",
         [] { return tonePieces({{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}); }, -23.0, std::nullopt, 0.1},
        {"EBU test 5: -26/-20/-26 dBFS", [] { return tonePieces({{-26, 20}, {-20, 20.1}, {-26, 20}}); }, -23.0,
         std::nullopt, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Planar signal = c.make();
        const LoudnessAnalyzer::Measurement m = measure(signal, 4096).measurement();
        const Reference ref = measureWithLibebur128(signal);
        // Stops the test here if there is no value, because the next lines dereference the
        // optional.
        ASSERT_TRUE(m.integratedLoudness.has_value());
        EXPECT_NEAR(*m.integratedLoudness, ref.loudness, 0.1);
        EXPECT_NEAR(m.truePeak, ref.truePeak, 0.2);
        if (c.expectedLufs) {
            EXPECT_NEAR(*m.integratedLoudness, *c.expectedLufs, c.tolerance);
        }
        if (c.expectedDbtp) {
            EXPECT_NEAR(m.truePeak, *c.expectedDbtp, c.tolerance);
        }
    }
}

TEST(LoudnessAnalyzerTest, ChunkSizeDoesNotChangeTheResult) {
    // Noise with a high tone burst, so both the filter state and the interpolator history matter
    // at every chunk boundary.
    const Planar signal = test::concat({test::pinkNoise(1.3, 2, 7), test::sine(11000, 0.9, 0.77, 2, {}, 0.3),
                                        test::pinkNoise(1.01, 2, 8)});
    // The signal lasts 3.08 s, or 147840 frames at 48 kHz, so this run takes two chunks of 100000
    // and 47840 frames. It is the yardstick for the smaller ones.
    const LoudnessAnalyzer whole = measure(signal, 100000);
    ASSERT_GE(whole.subBlockPowers().size(), 4u);
    // At 4800 frames per sub-block, 480 divides a sub-block evenly while 4096 does not, so there
    // sub-blocks end in the middle of a chunk. Chunks of 1 put a boundary after every frame.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{480}, std::size_t{4096}}) {
        SCOPED_TRACE(testing::Message() << "chunks of " << chunk);
        const LoudnessAnalyzer a = measure(signal, chunk);
        // The sizes must agree before the loop indexes both lists with the same i.
        ASSERT_EQ(a.subBlockPowers().size(), whole.subBlockPowers().size());
        for (std::size_t i = 0; i < a.subBlockPowers().size(); ++i)
            EXPECT_NEAR(a.subBlockPowers()[i], whole.subBlockPowers()[i], 1e-12 * whole.subBlockPowers()[i]);
        // The peak is a maximum and has to match exactly. The powers above are sums, so they get a
        // relative margin of 1e-12 for rounding.
        EXPECT_EQ(a.peak(), whole.peak());
        EXPECT_NEAR(*a.measurement().integratedLoudness, *whole.measurement().integratedLoudness, 1e-9);
    }
}

TEST(LoudnessAnalyzerTest, CopiesMeasureOnIndependently) {
    // 1.05 s is ten and a half sub-blocks of 100 ms. The copy is therefore taken with a sub-block
    // half full, and it has to carry that partial sum along with the filter state and the
    // interpolator history.
    const Planar first = test::pinkNoise(1.05, 2, 21);
    const Planar loud = test::sine(12000, 1, 1, 2, {}, M_PI / 4);
    const Planar quiet = test::pinkNoise(1, 2, 22);
    LoudnessAnalyzer original(kRate, 2);
    original.process(test::channelSpans(first, 0, first[0].size()));
    LoudnessAnalyzer copy = original;
    // The copy goes on first and with the louder signal. If the two shared running state, the
    // original's peak and loudness would show it.
    copy.process(test::channelSpans(loud, 0, loud[0].size()));
    original.process(test::channelSpans(quiet, 0, quiet[0].size()));
    // Each goes on exactly as an analyzer that only ever saw its own input.
    const Planar seenByOriginal = test::concat({first, quiet});
    const Planar seenByCopy = test::concat({first, loud});
    const LoudnessAnalyzer expectedOriginal = measure(seenByOriginal, 100000);
    const LoudnessAnalyzer expectedCopy = measure(seenByCopy, 100000);
    EXPECT_EQ(original.peak(), expectedOriginal.peak());
    EXPECT_EQ(copy.peak(), expectedCopy.peak());
    EXPECT_NEAR(*original.measurement().integratedLoudness, *expectedOriginal.measurement().integratedLoudness, 1e-9);
    EXPECT_NEAR(*copy.measurement().integratedLoudness, *expectedCopy.measurement().integratedLoudness, 1e-9);
    // Both analyzers refer to the same filter object. What changes during process() must therefore
    // live outside it, or the copies would disturb each other.
    EXPECT_EQ(&original.kWeighting(), &copy.kWeighting());
}

// A chunk is rejected as a whole, before any of its samples count. The cases cover too few
// channels, an empty first channel and a second channel that is neither empty nor as long as the
// first.
TEST(LoudnessAnalyzerTest, MalformedChunksChangeNothing) {
    const Planar loud = test::sine(997, 1, 0.5, 3);
    const std::vector<float> shortRun(100, 0.5f);
    struct Case {
        const char* name;
        std::vector<std::span<const float>> channels;
    };
    const std::vector<Case> cases = {
        {"no channels", {}},
        {"an empty first channel", {std::span<const float>(), std::span<const float>(loud[1]), std::span<const float>(loud[2])}},
        {"fewer channels than analysed", {std::span<const float>(loud[0])}},
        {"a channel shorter than the first", {std::span<const float>(loud[0]), std::span<const float>(shortRun)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoudnessAnalyzer analyzer(kRate, 2);
        // The sine is a temporary that lives until the end of this statement, so its spans must be
        // used within it. Storing them for a later process() call would leave them dangling. The
        // 9600 frames fill two sub-blocks, so there are powers to compare.
        analyzer.process(test::channelSpans(test::sine(440, 0.25, 0.2, 2), 0, 4800 * 2));
        const auto before = analyzer.subBlockPowers();
        const double peakBefore = analyzer.peak();
        analyzer.process(c.channels);
        EXPECT_EQ(analyzer.subBlockPowers(), before);
        EXPECT_EQ(analyzer.peak(), peakBefore);
        // A later good chunk is measured as if the bad one never came.
        LoudnessAnalyzer fresh(kRate, 2);
        fresh.process(test::channelSpans(test::sine(440, 0.25, 0.2, 2), 0, 4800 * 2));
        const auto good = test::channelSpans(loud, 0, loud[0].size());
        analyzer.process(good);
        fresh.process(good);
        EXPECT_EQ(analyzer.subBlockPowers(), fresh.subBlockPowers());
        EXPECT_EQ(analyzer.peak(), fresh.peak());
    }
}

// Runs layouts that are accepted although they do not match the analyzer's channel count, and
// input that yields no loudness. Unlike a short channel, an empty one after the first is valid and
// adds no power.
TEST(LoudnessAnalyzerTest, ChannelLayoutsAndShortOrSilentInput) {
    const Planar tone = test::sine(997, 1, 3, 2, {0});
    const std::vector<float>& left = tone[0];
    struct Case {
        const char* name;
        int analyzerChannels;
        std::vector<std::span<const float>> channels;
        std::optional<double> lufs;   // none: gated out or too short
        double dbtp;
    };
    const std::vector<float> silent(48000 * 2, 0.0f);
    // A loudness block spans four sub-blocks of 4800 frames. With 19199 frames the fourth is
    // incomplete, so there is no loudness yet, though the peak is already known.
    const std::span<const float> almostFourBlocks(left.data(), 4 * 4800 - 1);
    const std::span<const float> fourBlocks(left.data(), 4 * 4800);
    // With the tone in a single counted channel each layout reads -3.01. If the second copy of
    // `left` were counted in the one-channel analyzer, the result would be 3 dB higher.
    const std::vector<Case> cases = {
        {"a channel without storage counts as silence", 2, {std::span<const float>(left), std::span<const float>()}, -3.01, 0},
        {"channels beyond the analysed ones are ignored", 1,
         {std::span<const float>(left), std::span<const float>(left)}, -3.01, 0},
        {"a request for no channels analyses one", 0, {std::span<const float>(left)}, -3.01, 0},
        {"digital silence", 2, {std::span<const float>(silent), std::span<const float>(silent)}, std::nullopt, kMinusInfinity},
        {"one frame short of four sub-blocks", 1, {almostFourBlocks}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoudnessAnalyzer analyzer(kRate, c.analyzerChannels);
        analyzer.process(c.channels);
        const auto m = analyzer.measurement();
        EXPECT_EQ(m.integratedLoudness.has_value(), c.lufs.has_value());
        // The EXPECT above does not stop the test, so both optionals are checked again before they
        // are dereferenced.
        if (c.lufs && m.integratedLoudness) {
            EXPECT_NEAR(*m.integratedLoudness, *c.lufs, 0.01);
        }
        // EXPECT_NEAR cannot compare infinities: minus infinity less itself is NaN, which is
        // within no margin.
        if (std::isinf(c.dbtp)) {
            EXPECT_EQ(m.truePeak, c.dbtp);
        } else {
            EXPECT_NEAR(m.truePeak, c.dbtp, 0.05);
        }
    }
    // The frame that completes the fourth sub-block makes the first 400 ms block.
    LoudnessAnalyzer analyzer(kRate, 1);
    analyzer.process(std::vector<std::span<const float>>{fourBlocks});
    EXPECT_TRUE(analyzer.measurement().integratedLoudness.has_value());
}

// Feeds hand-made sub-block powers to the gating, with no filter or audio involved, so that blocks
// can sit precisely on a threshold.
TEST(LoudnessAnalyzerTest, GatesDropBlocksExactlyAtTheirThreshold) {
    // A block power whose loudness is exactly -70 LUFS as the analyzer computes it.
    double atAbsoluteGate = std::pow(10.0, (-70 + 0.691) / 10);
    // Inverting the formula gives about 1.17e-7, but rounding can leave its loudness slightly off
    // -70. The loops below step through neighbouring doubles, first up and then down, until this
    // formula returns -70 itself.
    auto lufs = [](double z) { return -0.691 + 10 * std::log10(z); };
    while (lufs(atAbsoluteGate) < -70) atAbsoluteGate = std::nextafter(atAbsoluteGate, 1.0);
    while (lufs(atAbsoluteGate) > -70) atAbsoluteGate = std::nextafter(atAbsoluteGate, 0.0);
    ASSERT_EQ(lufs(atAbsoluteGate), -70.0);

    // Four sub-blocks of 19·b followed by four of b: the relative threshold lands exactly on b's
    // loudness (the mean of all five blocks is 10·b).
    const double b = 0.001, a = 19 * b;
    // Eight sub-blocks give five overlapping blocks of four. In units of b their means are 19,
    // 14.5, 10, 5.5 and 1, which add up to 50 and average 10. Ten LU below 10·b is b, the power of
    // the last block.
    const double blockMean = (a + (3 * a + b) / 4 + (a + b) / 2 + (a + 3 * b) / 4 + b) / 5;
    // Guards the test's own premise: if rounding moved the threshold off b's loudness, the last
    // case would no longer test the boundary.
    ASSERT_EQ(lufs(blockMean) - 10, lufs(b));

    struct Case {
        const char* name;
        std::vector<double> powers;
        std::optional<double> lufs;
    };
    // A block at a threshold is dropped and only a louder one counts. A factor of 1.001, about
    // 0.004 dB, is enough to pass. In the last case the block of b goes and the other four average
    // 49/4 = 12.25·b.
    const std::vector<Case> cases = {
        {"three sub-blocks", {1, 1, 1}, std::nullopt},
        {"a block exactly at -70 LUFS", {atAbsoluteGate, atAbsoluteGate, atAbsoluteGate, atAbsoluteGate}, std::nullopt},
        {"a block just above -70 LUFS",
         {atAbsoluteGate * 1.001, atAbsoluteGate * 1.001, atAbsoluteGate * 1.001, atAbsoluteGate * 1.001},
         lufs(atAbsoluteGate * 1.001)},
        {"a block exactly at the relative threshold", {a, a, a, a, b, b, b, b},
         lufs((a + (3 * a + b) / 4 + (a + b) / 2 + (a + 3 * b) / 4) / 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = LoudnessAnalyzer::integratedLoudness(c.powers);
        // Once this holds, checking `got` alone is enough before dereferencing both.
        ASSERT_EQ(got.has_value(), c.lufs.has_value());
        if (got) {
            EXPECT_NEAR(*got, *c.lufs, 1e-12);
        }
    }
}

TEST(LoudnessAnalyzerTest, UnusableFilterDesignMeasuresUnweighted) {
    // A rate of 0 gives no filter and one frame per sub-block; the measurement still works.
    LoudnessAnalyzer analyzer(0, 1);
    EXPECT_FALSE(analyzer.kWeighting().hasSetup());
    EXPECT_EQ(analyzer.subBlockLength(), 1);
    const std::vector<float> constant(8, 0.5f);
    analyzer.process(std::vector<std::span<const float>>{std::span<const float>(constant)});
    // With one frame per sub-block each sample gives its own power, 0.5² = 0.25. Eight of them
    // form five equal blocks, so gating drops none and the loudness is -0.691 - 6.02, about -6.71.
    ASSERT_EQ(analyzer.subBlockPowers().size(), 8u);
    EXPECT_DOUBLE_EQ(analyzer.subBlockPowers()[0], 0.25);
    EXPECT_NEAR(*analyzer.measurement().integratedLoudness, -0.691 + 10 * std::log10(0.25), 1e-12);
}

}  // namespace
}  // namespace norvale
