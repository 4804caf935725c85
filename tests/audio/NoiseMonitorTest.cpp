/*
 * Drives a noise monitor with square waves of known level and checks which indicator states it
 * reports and when. The feeder sends matching 0.1 s blocks of raw and processed audio, slips in
 * classifier windows that carry speech and noise kinds, and gathers the changes returned. The
 * parts behind those decisions are also tested alone: the percentile history, the accumulator that
 * cuts audio into time-aligned blocks, the pairing of raw with processed blocks, and the
 * hysteresis that delays a switch. Order matters, since the feeder's block counter is the clock
 * for both audio and windows.
 */
#include "audio/NoiseMonitor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace norvale;

namespace {

constexpr double kRate = 48'000;
// One block is 0.1 s at kRate, the step in which the monitor measures energy.
constexpr int64_t kBlock = 4'800;

// A constant-magnitude block (a square wave) whose mean square gives `db`; -inf is silence.
std::vector<float> blockAt(double db, int64_t frames = kBlock) {
    // A level of -20 dB gives magnitude 0.1 and mean square 0.01. Infinity is caught first and
    // becomes true zeros.
    const float a = std::isinf(db) ? 0.0f : static_cast<float>(std::pow(10.0, db / 20));
    std::vector<float> v(static_cast<size_t>(frames));
    // Alternating signs keep the mean at zero while each square stays a², so any stretch of the
    // block has the same level.
    for (size_t i = 0; i < v.size(); ++i) v[i] = i % 2 ? a : -a;
    return v;
}

// Feeds the monitor block by block, raw first, from time 0; remembers every change.
struct Feeder {
    NoiseMonitor monitor;
    std::vector<NoiseMonitor::Change> changes;
    // Runs on across calls, so successive feeds and windows share one continuous timeline.
    int64_t block = 0;

    void feed(double seconds, double rawDb, double procDb) {
        const auto raw = blockAt(rawDb), proc = blockAt(procDb);
        for (int64_t n = std::llround(seconds / 0.1); n > 0; --n, ++block) {
            // Multiplying the counter avoids the drift that repeated adding of 0.1 would bring.
            const double t = static_cast<double>(block) * 0.1;
            for (auto& c : monitor.addRaw(raw.data(), kBlock, t, kRate)) changes.push_back(c);
            // With raw sent first, the processed block completes the pair, so this is the call
            // where a change is expected; the raw call's result is kept as well so that none is
            // missed.
            for (auto& c : monitor.addProcessed(proc.data(), kBlock, t, kRate)) changes.push_back(c);
        }
    }
    // A classifier window ending now.
    void hear(double speech, std::map<NoiseGroup, double> groups = {}) {
        monitor.noteSoundWindow(SoundWindow{static_cast<double>(block) * 0.1, std::move(groups), speech});
    }
    // Feeds while the classifier reports a window every 0.5 s.
    void feedHearing(double seconds, double rawDb, double procDb, double speech, std::map<NoiseGroup, double> groups = {}) {
        // A window comes before the half second of audio that follows it, so speech and noise kind
        // are already known when those blocks are judged. Six seconds make 12 windows.
        for (int i = 0; i < std::llround(seconds / 0.5); ++i) {
            hear(speech, groups);
            feed(0.5, rawDb, procDb);
        }
    }
};

// Builds a compact text for failure messages: the state's number, "+" if a noise kind is named,
// then the time in tenths of a second, so a change at 1.6 s ends in "@16".
std::string describe(const std::vector<NoiseMonitor::Change>& changes) {
    std::string s;
    for (const auto& c : changes) {
        s += std::to_string(static_cast<int>(c.state.state)) + (c.state.group ? "+" : "") + "@" +
             std::to_string(std::llround(c.time * 10)) + " ";
    }
    return s;
}

}  // namespace

namespace norvale {
// GoogleTest finds this printer by argument-dependent lookup, so it has to live in the namespace
// of EnergyBlock.
void PrintTo(const EnergyBlock& b, std::ostream* os) {
    *os << "{index " << b.index << ", sum " << b.sumOfSquares << ", frames " << b.frames << "}";
}
}  // namespace norvale

TEST(NoiseMonitorTest, FloorFollowsTheTenthPercentilePlusSixCappedAtMinus50) {
    struct Case { const char* name; double rawDb; double floor; };
    // -70 + 6 gives -64, while -30 + 6 gives -24 and is held at -50. Silence ends at -94, which
    // means it enters the history as -100 rather than as minus infinity.
    const Case cases[] = {
        {"loud room", -30, -50},
        {"quiet room", -70, -64},
        {"silence", -INFINITY, -94},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feeder f;
        EXPECT_EQ(f.monitor.floorDb(), -50) << "no history yet";
        f.feed(30, c.rawDb, c.rawDb);
        // 30 s of 0.1 s blocks make 300 levels, and all of them are still in the history.
        EXPECT_EQ(f.monitor.rawLevels.sorted.size(), 300u);
        EXPECT_NEAR(f.monitor.floorDb(), c.floor, 1e-6);
    }
}

TEST(NoiseMonitorTest, PercentileTrackerKeepsTheNewestValuesSorted) {
    PercentileTracker tracker(4, 0.5);
    // NaN and infinity are skipped, so exactly four values remain and fill the tracker. The
    // repeated 3 is kept twice.
    for (double v : {5.0, 1.0, std::nan(""), 3.0, 3.0, std::numeric_limits<double>::infinity()}) tracker.add(v);
    EXPECT_EQ(tracker.sorted, (std::vector<double>{1, 3, 3, 5}));
    tracker.add(0);   // replaces the oldest, 5
    tracker.add(4);   // replaces 1
    EXPECT_EQ(tracker.sorted, (std::vector<double>{0, 3, 3, 4}));
    // `history` is a ring in order of arrival: 5, 1, 3, 3 becomes 0, 4, 3, 3 as the two oldest
    // slots are overwritten, whereas `sorted` holds the same values by size.
    EXPECT_EQ(tracker.history, (std::vector<double>{0, 4, 3, 3}));
    EXPECT_EQ(tracker.value(), 3);   // position round(3 × 0.5) = 2
}

TEST(NoiseMonitorTest, DecidesTheStateFromLevelsSpeechAndNoiseKind) {
    using G = std::map<NoiseGroup, double>;
    struct Case {
        const char* name;
        double rawDb, procDb, speech;
        G groups;
        std::vector<NoiseMonitor::Change> expected;
    };
    // Changes at 1.6 s come from the minimum stay: the first block ends at 0.1 s and the initial
    // clean state has to last 1.5 s from there. For too quiet, the 3 s wait and the run of
    // agreeing blocks together put the switch at 3.4 s.
    const Case cases[] = {
        {"silence stays clean", -INFINITY, -INFINITY, 0, {}, {}},
        {"silence while speaking stays clean for 3 s, then too quiet", -INFINITY, -INFINITY, 0.9, {},
         {{NoiseIndicator::tooQuiet(), 3.4}}},
        {"noise removed, kind unknown", -20, -40, 0, {}, {{NoiseIndicator::removing(), 1.6}}},
        {"traffic removed", -20, -40, 0, {{NoiseGroup::traffic, 0.8}}, {{NoiseIndicator::removing(NoiseGroup::traffic), 1.6}}},
        {"traffic heard in one window only is not named", -20, -40, 0, {}, {{NoiseIndicator::removing(), 1.6}}},
        {"little taken away stays clean", -20, -23, 0, {{NoiseGroup::fan, 0.9}}, {}},
        {"noise below the floor stays clean", -60, -80, 0, {}, {}},
        {"speaker buried in noise", -20, -50, 0.9, {}, {{NoiseIndicator::overwhelmed(), 1.6}}},
        {"quiet speaker: too quiet only after 3 s", -45, -50, 0.9, {}, {{NoiseIndicator::tooQuiet(), 3.4}}},
        {"loud speaker is clean", -20, -22, 0.9, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feeder f;
        // The case is picked by its name, so the name and this search text must change together.
        // The extra window names traffic once; the next one, without groups, breaks the streak
        // before a kind can be reported.
        if (std::string(c.name).find("one window only") != std::string::npos) {
            f.hear(0, {{NoiseGroup::traffic, 0.8}});
        }
        // Six seconds leave room after the latest expected change, so a surplus switch would show
        // up in the count.
        f.feedHearing(6, c.rawDb, c.procDb, c.speech, c.groups);
        ASSERT_EQ(f.changes.size(), c.expected.size()) << describe(f.changes);
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(f.changes[i].state, c.expected[i].state);
            EXPECT_NEAR(f.changes[i].time, c.expected[i].time, 1e-9);
        }
        // The monitor's own state has to agree with the last change it reported.
        if (!c.expected.empty()) {
            EXPECT_EQ(f.monitor.state(), c.expected.back().state);
        }
    }
}

TEST(NoiseMonitorTest, SpeechCountsForOneSecondAfterItsWindow) {
    Feeder f;
    f.hear(0.9);
    // Nothing is reported yet because the initial state hasn't lasted 1.5 s, even though the
    // speaker is buried.
    f.feed(1.5, -20, -50);
    // Speech ended at 0; from 1.1 s on the buried speaker is no longer heard: plain removal.
    ASSERT_EQ(f.changes.size(), 0u);
    // Removal has been the candidate since 1.1 s, so at 1.6 s only the minimum stay was still
    // holding it back. Had speech still counted, the state would have been overwhelmed.
    f.feed(1.0, -20, -50);
    EXPECT_EQ(describe(f.changes), describe({{NoiseIndicator::removing(), 1.6}}));
    EXPECT_FALSE(f.monitor.machine.quietSpeechSince);
}

TEST(NoiseMonitorTest, WithoutIsolationNeverRemovesButCanBeTooQuiet) {
    Feeder f;
    // Raw and processed are equal at each step, so the jumps in level must not look like
    // attenuation, even with a dog heard at 0.9.
    for (double db : {-10.0, -25.0, -35.0, -20.0}) {
        f.feedHearing(2, db, db, 0, {{NoiseGroup::dog, 0.9}});
    }
    EXPECT_TRUE(f.changes.empty()) << describe(f.changes);
    EXPECT_NEAR(f.monitor.signalTracker.attenuation, 0, 1e-9);
    // Speech at -45 dB for 5 s outlasts the 3 s wait, which shows that too quiet doesn't depend on
    // noise being removed.
    f.feedHearing(5, -45, -45, 0.9);
    ASSERT_EQ(f.changes.size(), 1u);
    EXPECT_EQ(f.changes[0].state, NoiseIndicator::tooQuiet());
}

TEST(NoiseMonitorTest, StatesLastAtLeastOneAndAHalfSeconds) {
    Feeder f;
    f.feedHearing(2, -20, -50, 0.9);       // overwhelmed at 1.6
    f.feedHearing(3, -20, -20, 0);        // clean candidate from 2.0 on (smoothing permitting)
    // At least two, not exactly two, since smoothed levels may pass through another state on the
    // way to clean.
    ASSERT_GE(f.changes.size(), 2u) << describe(f.changes);
    // A state entered at 1.6 s can't be left before 3.1 s; the small margin absorbs floating-point
    // error.
    for (size_t i = 1; i < f.changes.size(); ++i) {
        EXPECT_GE(f.changes[i].time - f.changes[i - 1].time, 1.5 - 1e-9) << describe(f.changes);
    }
    EXPECT_EQ(f.changes[0].state, NoiseIndicator::overwhelmed());
    EXPECT_EQ(f.changes.back().state, NoiseIndicator::clean());
}

TEST(NoiseHysteresisTest, NeedsThreeBlocksInARowAndOneAndAHalfSecondsInAState) {
    // One letter per 0.1 s block from t = 0.1: c clean, r removing, o overwhelmed, q tooQuiet.
    const auto indicator = [](char c) {
        switch (c) {
        case 'r': return NoiseIndicator::removing();
        case 'o': return NoiseIndicator::overwhelmed();
        case 'q': return NoiseIndicator::tooQuiet();
        default: return NoiseIndicator::clean();
        }
    };
    struct Case { const char* name; std::string blocks; std::vector<std::pair<char, int>> switches; };
    // Numbers are positions in the string, and position i is time (i + 1) × 0.1. Position 15 is
    // therefore 1.6 s, 1.5 s after the first block. In the switch-back case, `o` starts at
    // position 18 (1.9 s), so `r` has to wait for position 33 (3.4 s).
    const Case cases[] = {
        {"steady candidate switches after 1.5 s", "oooooooooooooooooooo", {{'o', 15}}},
        {"alternating candidates never switch", "oqoqoqoqoqoqoqoqoqoqoqoqoq", {}},
        {"two blocks are not enough", "cccccccccccccccccccoocoocooc", {}},
        {"interrupted candidate starts again", "ccccccccccccccccoocooo", {{'o', 21}}},
        {"switch back waits 1.5 s", "ccccccccccccccccooorrrrrrrrrrrrrrrrrrrr", {{'o', 18}, {'r', 33}}},
        {"removing kinds must match", "cccccccccccccccrrr", {{'r', 17}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoiseHysteresis h;
        std::vector<std::pair<char, int>> switches;
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            // `update` returns a value only on the block where the state switches.
            if (auto s = h.update(indicator(c.blocks[i]), static_cast<double>(i + 1) * 0.1)) {
                const char letter = s->state == NoiseIndicator::Case::removing ? 'r'
                                  : s->state == NoiseIndicator::Case::overwhelmed ? 'o'
                                  : s->state == NoiseIndicator::Case::tooQuiet ? 'q' : 'c';
                switches.emplace_back(letter, static_cast<int>(i));
            }
        }
        EXPECT_EQ(switches, c.switches);
    }
    // A pending removal of another kind restarts the wait.
    NoiseHysteresis h;
    // Sixteen clean blocks use up the 1.5 s minimum, so from here on only the run of three delays
    // a switch.
    for (int i = 1; i <= 16; ++i) h.update(NoiseIndicator::clean(), i * 0.1);
    EXPECT_FALSE(h.update(NoiseIndicator::removing(NoiseGroup::fan), 1.7));
    EXPECT_FALSE(h.update(NoiseIndicator::removing(NoiseGroup::dog), 1.8));
    // This is the third removal in a row but only the second for dog, so it must not switch yet.
    EXPECT_FALSE(h.update(NoiseIndicator::removing(NoiseGroup::dog), 1.9));
    EXPECT_EQ(h.update(NoiseIndicator::removing(NoiseGroup::dog), 2.0), NoiseIndicator::removing(NoiseGroup::dog));
}

TEST(NoiseMonitorTest, BlocksAlignToAbsoluteTimeAcrossChunks) {
    struct Chunk { double start; int64_t frames; };
    struct Case { const char* name; std::vector<Chunk> chunks; std::vector<EnergyBlock> blocks; bool open; };
    // Expected blocks read index, sum of squares, frames. A start at 0.05 s leaves 2,400 frames of
    // block 0; 7,200 frames then fill that rest and all of block 1. In the gap case, block 0 is
    // emitted short when audio resumes at 0.3 s, and block 3 stays open.
    const Case cases[] = {
        {"one chunk of two blocks", {{0, 9'600}}, {{0, 4'800, 4'800}, {1, 4'800, 4'800}}, false},
        {"chunk boundaries inside blocks", {{0, 1'000}, {1'000 / kRate, 5'000}, {6'000 / kRate, 3'600}},
         {{0, 4'800, 4'800}, {1, 4'800, 4'800}}, false},
        {"a start mid-block gives a short first block", {{0.05, 7'200}}, {{0, 2'400, 2'400}, {1, 4'800, 4'800}}, false},
        {"a gap emits the short open block", {{0, 2'400}, {0.3, 2'400}}, {{0, 2'400, 2'400}}, true},
        {"a non-finite start adds nothing", {{NAN, 4'800}}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockEnergyAccumulator acc;
        std::vector<EnergyBlock> blocks;
        for (const Chunk& chunk : c.chunks) {
            const auto samples = blockAt(0, chunk.frames);   // magnitude 1: sum of squares = frames
            acc.add(samples.data(), chunk.frames, blocks, chunk.start, kRate);
        }
        EXPECT_EQ(blocks, c.blocks);
        // A block that ends exactly with its chunk is emitted at once, leaving none open.
        EXPECT_EQ(acc.current.has_value(), c.open);
    }
}

TEST(NoiseMonitorTest, UnpairedAndShortBlocksAreNeverEvaluated) {
    Feeder f;
    const auto raw = blockAt(-20);
    // Raw blocks whose processed twins never arrive wait, then are pruned.
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(f.monitor.addRaw(raw.data(), kBlock, i * 0.1, kRate).empty());
    // Levels enter the history only once a raw block has met its processed twin.
    EXPECT_TRUE(f.monitor.rawLevels.isEmpty());
    EXPECT_LE(f.monitor.pairer.raw.size(), 33u);
    // The newest index is 39 and blocks more than 32 behind it are discarded, so the oldest one
    // left is 7.
    EXPECT_EQ(f.monitor.pairer.raw.begin()->first, 39 - 32);

    // Short blocks (a gap mid-block on the processed side) are dropped when paired.
    NoiseMonitor m;
    const auto half = blockAt(-20, 2'400);
    m.addRaw(raw.data(), kBlock, 100.0, kRate);
    m.addProcessed(half.data(), 2'400, 100.0, kRate);
    // The accumulator can't know that block 1000 is short until later audio arrives; this chunk
    // closes it and opens block 1005.
    m.addProcessed(half.data(), 2'400, 100.5, kRate);   // emits block 1000 with half its frames
    EXPECT_TRUE(m.rawLevels.isEmpty());
    // The short pair is taken out of both queues although it isn't judged, so it can't linger and
    // be matched later.
    EXPECT_TRUE(m.pairer.raw.empty() && m.pairer.processed.empty());
}

TEST(NoiseMonitorTest, SoundWindowsSetSpeechTimeAndPresence) {
    NoiseMonitor m;
    m.noteSoundWindow(SoundWindow{5.0, {}, 0.49});
    EXPECT_FALSE(m.lastSpeechTime);
    // A confidence of exactly 0.5 counts as speech, where 0.49 did not.
    m.noteSoundWindow(SoundWindow{5.5, {{NoiseGroup::dog, 0.7}}, 0.5});
    EXPECT_EQ(m.lastSpeechTime, 5.5);
    // An older window can't move the speech time, but it still counts for presence: it is the
    // second dog window in a row, which makes dog present.
    m.noteSoundWindow(SoundWindow{4.0, {{NoiseGroup::dog, 0.7}}, 0.9});
    EXPECT_EQ(m.lastSpeechTime, 5.5) << "never moves back";
    EXPECT_EQ(m.presence.present, NoiseGroup::dog);
    // A window without a finite end time leaves the last speech time untouched.
    m.noteSoundWindow(SoundWindow{NAN, {}, 0.9});
    EXPECT_EQ(m.lastSpeechTime, 5.5);
}
