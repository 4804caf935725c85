/*
 * Tests a compressor and expander from its gain curve through to the sound it produces. The curve
 * is checked first against exact figures; the tests with signals then run generated sines through
 * the processor in blocks and compare measured peaks with that same curve, so they rely on it
 * being right. Those tests call prepare before the first block. The last test covers setting
 * parameters by number, where a refused call must leave the settings as they were. The tests share
 * constants and helpers but no processor.
 */
#include "export/DynamicsProcessor.h"
#include "export/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace norvale {
namespace {

// Also turns seconds into sample positions in peakDb, so the generated signals have to be at this
// rate.
constexpr double kRate = 48000;
using Status = DynamicsProcessor::ParameterStatus;

// Processes the signal in place, in blocks no longer than the 4096 frames announced to prepare.
// The last block may be shorter: 3 s is 144000 frames, or 35 full blocks and one of 640. Both
// channels must exist and have the same length.
void runInBlocks(DynamicsProcessor& unit, test::Planar& signal) {
    const std::size_t frames = signal[0].size();
    for (std::size_t first = 0; first < frames; first += 4096) {
        float* channels[2] = {signal[0].data() + first, signal[1].data() + first};
        unit.process(channels, static_cast<int>(std::min<std::size_t>(4096, frames - first)));
    }
}

// The highest sample in a half-open span of time, in dB relative to 1.0, so 0.01 reads −40. The
// signal must reach to the end of the span, and pure silence gives minus infinity.
double peakDb(const std::vector<float>& x, double fromSeconds, double toSeconds) {
    float peak = 0;
    for (auto i = std::size_t(fromSeconds * kRate); i < std::size_t(toSeconds * kRate); ++i)
        peak = std::max(peak, std::fabs(x[i]));
    return 20 * std::log10(peak);
}

TEST(DynamicsProcessorTest, StaticCurveBendsTowardsThresholdPlusHeadroom) {
    struct Case {
        const char* name;
        DynamicsProcessor::Parameters parameters;
        double levelDb;
        double gainDb;
    };
    const DynamicsProcessor::Parameters levelling;   // threshold -24, headroom 16, no expansion
    DynamicsProcessor::Parameters expanding = levelling;
    expanding.expansionRatio = 2;
    expanding.expansionThresholdDb = -60;
    // The compressed rows follow from over × 16 / (over + 16), where over is the distance above
    // the threshold. Full scale is 24 dB over: 24 × 16 / 40 = 9.6 dB comes out, a gain of −14.4.
    // At −70 dB the expander doubles the 10 dB below its threshold to 20, a gain of −10.
    const Case cases[] = {
        {"below the threshold", levelling, -40, 0},
        {"at the threshold", levelling, -24, 0},
        {"headroom above the threshold comes out at half of it", levelling, -8, -8},
        {"full scale comes out 9.6 dB over the threshold", levelling, 0, -14.4},
        {"64 dB over comes out 12.8 dB over, short of the headroom", levelling, 40, -51.2},
        {"a ratio of 1 leaves quiet sound alone", levelling, -150, 0},
        {"each dB below the expansion threshold becomes two", expanding, -70, -10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(DynamicsProcessor(c.parameters).staticGainDb(c.levelDb), c.gainDb, 1e-9);
    }
}

TEST(DynamicsProcessorTest, SteadyTonesSettleOnTheCurve) {
    for (double levelDb : {-40.0, -24.0, -12.0, 0.0}) {
        SCOPED_TRACE(testing::Message() << "tone at " << levelDb << " dBFS");
        DynamicsProcessor unit;
        unit.prepare(kRate, 2, 4096);
        test::Planar signal = test::sine(440, test::dbToLinear(levelDb), 3, 2);
        runInBlocks(unit, signal);
        // Just the last second is measured, long after the gain has settled. A tone at −12 dB is
        // 12 over the threshold, gets about −5.14 dB of gain and should come out near −17.14.
        EXPECT_NEAR(peakDb(signal[0], 2, 3), levelDb + unit.staticGainDb(levelDb), 0.5);
    }
}

TEST(DynamicsProcessorTest, GainFollowsAttackAndReleaseTimes) {
    // Quiet, then loud for a second, then quiet again: the gain comes down over tens of
    // milliseconds (attack 0.05 s) and recovers over hundreds (release 0.3 s).
    test::Planar signal = test::concat({test::sine(440, 0.01, 1, 2), test::sine(440, 1, 1, 2), test::sine(440, 0.01, 3, 2)});
    DynamicsProcessor unit;
    unit.prepare(kRate, 2, 4096);
    runInBlocks(unit, signal);
    const double settled = unit.staticGainDb(0);   // -14.4 dB
    // The loud tone peaks at 0 dB, so its output peak is the gain itself. In these first 5 ms,
    // about two periods at 440 Hz, it must still be above −4.8 dB, a third of the way down.
    const double justAfterOnset = peakDb(signal[0], 1.0, 1.005);
    const double afterAttack = peakDb(signal[0], 1.4, 2.0);
    EXPECT_GT(justAfterOnset, settled / 3);
    EXPECT_NEAR(afterAttack, settled, 0.5);
    const double quietDb = -40;
    // The quiet tone goes in at −40 dB, so taking that away leaves the gain. For 50 ms after the
    // loud part it must stay below −7.2 dB, half the settled value.
    const double justAfterRelease = peakDb(signal[0], 2.0, 2.05) - quietDb;
    const double afterRelease = peakDb(signal[0], 4.0, 5.0) - quietDb;
    EXPECT_LT(justAfterRelease, settled / 2);
    EXPECT_NEAR(afterRelease, 0, 0.1);
}

TEST(DynamicsProcessorTest, RejectsUnknownParametersAndValuesOutOfRange) {
    struct Case {
        const char* name;
        int id;
        double value;
        Status status;
    };
    // The accepted values are the defaults, which the last check of this test builds on. NaN has a
    // row of its own because it compares false with any bound, so a plain test for too small or
    // too large would let it through.
    const Case cases[] = {
        {"threshold", 0, -24, Status::accepted},
        {"head room", 1, 16, Status::accepted},
        {"expansion ratio", 2, 1, Status::accepted},
        {"expansion threshold", 3, -100, Status::accepted},
        {"attack time", 4, 0.05, Status::accepted},
        {"release time", 5, 0.3, Status::accepted},
        {"overall gain", 6, 0, Status::accepted},
        {"no id 7", 7, 0, Status::unknownParameter},
        {"no negative id", -1, 0, Status::unknownParameter},
        {"no head room", 1, 0, Status::outOfRange},
        {"a negative attack time", 4, -0.01, Status::outOfRange},
        {"not a number", 0, std::nan(""), Status::outOfRange},
    };
    // Every field differs from its default, so a refused call that still changed something shows
    // up in the comparison.
    DynamicsProcessor::Parameters odd;
    odd.thresholdDb = -10;
    odd.headroomDb = 3;
    odd.expansionRatio = 3;
    odd.expansionThresholdDb = -50;
    odd.attackSeconds = 0.01;
    odd.releaseSeconds = 1;
    odd.overallGainDb = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DynamicsProcessor unit(odd);
        EXPECT_EQ(unit.setParameter(c.id, c.value), c.status);
        if (c.status != Status::accepted) {
            EXPECT_EQ(unit.parameters(), odd);
        }
    }
    // Every accepted value lands in its own field.
    DynamicsProcessor unit(odd);
    for (const Case& c : cases) {
        if (c.status == Status::accepted) {
            ASSERT_EQ(unit.setParameter(c.id, c.value), Status::accepted);
        }
    }
    // Starting from the odd settings, the seven accepted calls must have restored every default. A
    // value written to the wrong field would leave its own field odd.
    EXPECT_EQ(unit.parameters(), DynamicsProcessor::Parameters{});
}

}  // namespace
}  // namespace norvale
