/*
 * Drives the offline rendering chain with units whose effect is known and checks which frames come
 * out, and where. A chain is made from a list of units and a format, then fed block by block
 * through render(). It withholds as many frames at the start as its units delay, so push()
 * finishes by rendering that many more without a feed. After that the output should line up with
 * the input frame for frame. The tests use this to check latency, padding, refusals and the order
 * of the units.
 */
#include "export/OfflineChain.h"
#include "export/DynamicsProcessor.h"
#include "export/HighPassFilter.h"
#include "export/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace norvale {
namespace {

constexpr double kRate = 48000;
const platform::AudioFormat kFormat = platform::AudioFormat::float32(kRate, 2, false);

// A unit that reports a latency in seconds and delays its input by that many frames, rounded.
class DelayUnit final : public ProcessingUnit {
public:
    explicit DelayUnit(double latencyFrames) : m_latencyFrames(latencyFrames) {}
    // Sets up one ring buffer per channel, filled with zeros, so silence comes out until the first
    // input has passed through. The write positions are not reset, and there are two of them, so
    // the unit serves at most two channels.
    void prepare(double sampleRateHz, int channelCount, int) override {
        m_sampleRateHz = sampleRateHz;
        m_lines.assign(channelCount, std::vector<float>(static_cast<std::size_t>(std::round(m_latencyFrames)), 0.0f));
    }
    void process(std::span<float* const> channels, int frameCount) override {
        for (std::size_t c = 0; c < channels.size(); ++c) {
            std::vector<float>& line = m_lines[c];
            // With a latency of 0 the line is empty. The loop is then skipped, which leaves the
            // samples as they are and avoids a modulo by zero.
            for (int i = 0; i < frameCount && !line.empty(); ++i) {
                // The slot still holds the sample written line.size() frames ago. It must be read
                // before the new input overwrites it.
                const float out = line[m_position[c] % line.size()];
                line[m_position[c]++ % line.size()] = channels[c][i];
                channels[c][i] = out;
            }
        }
    }
    double latencySeconds() const override { return m_latencyFrames / m_sampleRateHz; }

private:
    double m_latencyFrames;
    // Starts at 1 so that latencySeconds() does not divide by zero before prepare().
    double m_sampleRateHz = 1;
    std::vector<std::vector<float>> m_lines;
    std::size_t m_position[2] = {0, 0};
};

// A null unit gives an empty list, that is, a chain without processing. The list is filled with
// push_back because a unique_ptr cannot be copied out of an initializer list.
OfflineChain::Units units(std::unique_ptr<ProcessingUnit> unit) {
    OfflineChain::Units list;
    if (unit) list.push_back(std::move(unit));
    return list;
}

// Pushes `signal` in blocks of the given sizes (repeated), then drains the latency in steps of
// at most kMaximumFrameCount; returns the frames handed out per step (-1: nothing) and the
// concatenated output.
struct ChainRun {
    std::vector<int> handedOut;
    test::Planar output{2};
};
// The block sizes must be above 0, or `first` would not advance, and no larger than
// kMaximumFrameCount, or render() fails.
ChainRun push(OfflineChain& chain, const test::Planar& signal, std::vector<std::size_t> blocks) {
    ChainRun run;
    // Records -1 for a step that handed out nothing, which tells it apart from a block with a
    // frame count.
    auto collect = [&](const std::optional<OfflineChain::Block>& block) {
        if (!block) {
            run.handedOut.push_back(-1);
            return;
        }
        run.handedOut.push_back(static_cast<int>((*block)[0].size()));
        for (std::size_t c = 0; c < 2; ++c) run.output[c].insert(run.output[c].end(), (*block)[c].begin(), (*block)[c].end());
    };
    const std::size_t frames = signal[0].size();
    for (std::size_t first = 0, b = 0; first < frames; ++b) {
        const std::size_t n = std::min(blocks[b % blocks.size()], frames - first);
        const auto feed = test::channelSpans(signal, first, n);
        // The result has two layers: the outer one says whether rendering worked, the inner
        // optional whether any frames were left after dropping the latency.
        auto result = chain.render(feed, static_cast<int>(n));
        EXPECT_TRUE(result.hasValue());
        if (!result) return run;
        collect(*result);
        first += n;
    }
    // The last frames of the signal are still inside the units. Rendering without a feed pushes
    // silence in behind them: 5000 owed frames take one step of 4096 and one of 904.
    for (int owed = chain.latency(); owed > 0;) {
        const int n = std::min(owed, OfflineChain::kMaximumFrameCount);
        auto result = chain.render({}, n);
        EXPECT_TRUE(result.hasValue());
        if (!result) return run;
        collect(*result);
        owed -= n;
    }
    return run;
}

TEST(OfflineChainTest, DropsTheLatencyAndDrainsItAgain) {
    struct Case {
        const char* name;
        double latencyFrames;
        int latency;
        std::vector<int> handedOut;   // three 4096-frame blocks, then the drain
    };
    // With 5000 frames of latency the first block is dropped whole (-1) and the second loses the
    // other 904, which leaves 3192. Each list adds up to the 12288 frames put in, not counting the
    // -1.
    const Case cases[] = {
        {"no latency", 0, 0, {4096, 4096, 4096}},
        {"100 frames", 100, 100, {3996, 4096, 4096, 100}},
        {"5000 frames", 5000, 5000, {-1, 3192, 4096, 4096, 904}},
        {"127.5 frames round to 128", 127.5, 128, {3968, 4096, 4096, 128}},
    };
    const test::Planar input = test::pinkNoise(3 * 4096 / kRate, 2, 11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chain = OfflineChain::make(units(std::make_unique<DelayUnit>(c.latencyFrames)), kFormat);
        ASSERT_TRUE(chain.hasValue());
        EXPECT_EQ((*chain)->latency(), c.latency);
        const ChainRun run = push(**chain, input, {4096});
        EXPECT_EQ(run.handedOut, c.handedOut);
        // The unit only moves samples, so they must come back bit for bit. A single frame too many
        // or too few dropped would shift the whole output.
        EXPECT_EQ(run.output, input);
        EXPECT_EQ((*chain)->framesToDrop(), 0);
    }
}

TEST(OfflineChainTest, ImpulsesComeOutWhereTheyWentIn) {
    struct Case {
        const char* name;
        float height;
        double preGainDb;
    };
    const Case cases[] = {
        {"below the ceiling", 0.5f, 0},
        {"limited to the ceiling", 2.0f, 0},
        {"raised into the limiter", 0.5f, 12},
    };
    test::Planar input = test::silence(1, 2);
    // The right channel's impulses come 7 frames after the left's, so mixed-up channels or a gain
    // applied at the wrong frame show up.
    for (std::size_t i = 333; i < input[0].size(); i += 1500) input[0][i] = input[1][i + 7] = 1.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::Planar signal = input;
        test::scale(signal, c.height);
        auto chain = OfflineChain::make(units(OfflineChain::makeLimiter(c.preGainDb)), kFormat);
        ASSERT_TRUE(chain.hasValue());
        EXPECT_EQ((*chain)->latency(), 96);
        // Irregular block sizes, as a mix reader delivers them.
        const ChainRun run = push(**chain, signal, {4096, 1000, 17, 3000, 4096});
        ASSERT_EQ(run.output[0].size(), signal[0].size());
        // A height of 0.5 raised by 12 dB would reach about 1.99 and is held at 1.0; without the
        // gain it stays at 0.5.
        const float expectedHeight = std::min(1.0f, c.height * static_cast<float>(test::dbToLinear(c.preGainDb)));
        for (int ch = 0; ch < 2; ++ch) {
            for (std::size_t i = 0; i < signal[ch].size(); ++i) {
                // Frames between the impulses must be exactly 0, so the limiter may scale an
                // impulse but not smear or move it.
                if (signal[ch][i] != 0) {
                    ASSERT_NEAR(run.output[ch][i], expectedHeight, 1e-4) << "channel " << ch << " frame " << i;
                } else {
                    ASSERT_EQ(run.output[ch][i], 0.0f) << "channel " << ch << " frame " << i;
                }
            }
        }
    }
}

TEST(OfflineChainTest, ShortOrMissingFeedIsPaddedWithSilence) {
    // Without units the output is the padded feed itself, so the padding can be read off directly.
    auto chain = OfflineChain::make(units(nullptr), kFormat);
    ASSERT_TRUE(chain.hasValue());
    const std::vector<float> left(100, 0.25f);
    const std::vector<float> shorter(60, -0.5f);
    struct Case {
        const char* name;
        std::vector<std::span<const float>> feed;
        // Frame 80 lies past the 60-frame run but inside the 100-frame one, and frame 100 is the
        // first one past both.
        float leftAt80, rightAt80, leftAt100;
    };
    const Case cases[] = {
        {"one channel for a stereo chain", {std::span<const float>(left)}, 0.25f, 0, 0},
        {"a second run shorter than the first", {std::span<const float>(left), std::span<const float>(shorter)}, 0.25f, 0, 0},
        {"no feed at all", {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = (*chain)->render(c.feed, 256);
        ASSERT_TRUE(result.hasValue());
        ASSERT_TRUE(result->has_value());
        const OfflineChain::Block block = **result;
        ASSERT_EQ(block.size(), 2u);
        ASSERT_EQ(block[0].size(), 256u);
        EXPECT_EQ(block[0][80], c.leftAt80);
        EXPECT_EQ(block[1][80], c.rightAt80);
        EXPECT_EQ(block[0][100], c.leftAt100);
        if (c.feed.size() == 2) {
            EXPECT_EQ(block[1][59], -0.5f);
        }
    }
}

TEST(OfflineChainTest, RefusesWhatItCannotRender) {
    const QString refused = QStringLiteral("The audio engine refused offline input");
    struct Case {
        const char* name;
        platform::AudioFormat format;
    };
    const Case cases[] = {
        {"interleaved", platform::AudioFormat::float32(kRate, 2, true)},
        {"no channels", platform::AudioFormat::float32(kRate, 0, false)},
        {"no sample rate", platform::AudioFormat::float32(0, 2, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The filter unit takes part so that the refusal is tested on a chain with something to
        // prepare.
        auto chain = OfflineChain::make(units(std::make_unique<HighPassFilter>(80)), c.format);
        ASSERT_FALSE(chain.hasValue());
        EXPECT_EQ(chain.error(), refused);
    }

    // A step larger than the chain's buffers fails and leaves the chain as it was.
    auto chain = OfflineChain::make(units(OfflineChain::makeLimiter(0)), kFormat);
    ASSERT_TRUE(chain.hasValue());
    auto tooLong = (*chain)->render({}, OfflineChain::kMaximumFrameCount + 1);
    ASSERT_FALSE(tooLong.hasValue());
    EXPECT_EQ(tooLong.error(), QStringLiteral("Offline rendering stopped (-1)"));
    // The failed step must not use up any of the 96 frames still to be dropped. The next 100
    // frames then lose those 96 and hand out 4; a chain that had counted the failed step would
    // hand out more.
    EXPECT_EQ((*chain)->framesToDrop(), 96);
    auto next = (*chain)->render({}, 100);
    ASSERT_TRUE(next.hasValue());
    ASSERT_TRUE(next->has_value());
    EXPECT_EQ((**next)[0].size(), 4u);
}

TEST(OfflineChainTest, LevellingChainRunsTheUnitsInOrder) {
    // Rumble under a tone: filtering before compressing gives a different result from the other
    // way round, so the output tells the order.
    test::Planar signal = test::sine(30, 0.5, 2, 2);
    const test::Planar tone = test::sine(1000, test::dbToLinear(-30), 2, 2);
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < signal[c].size(); ++i) signal[c][i] += tone[c][i];

    // Applies the two processors directly, with the same preparation and the same 4096-frame
    // blocks as the chain, so the results can be compared bit for bit.
    auto byHand = [&](bool filterFirst) {
        test::Planar out = signal;
        HighPassFilter filter(80);
        DynamicsProcessor dynamics;
        filter.prepare(kRate, 2, 4096);
        dynamics.prepare(kRate, 2, 4096);
        for (std::size_t first = 0; first < out[0].size(); first += 4096) {
            float* channels[2] = {out[0].data() + first, out[1].data() + first};
            const int n = static_cast<int>(std::min<std::size_t>(4096, out[0].size() - first));
            if (filterFirst) filter.process(channels, n);
            dynamics.process(channels, n);
            if (!filterFirst) filter.process(channels, n);
        }
        return out;
    };

    OfflineChain::Units list;
    list.push_back(std::make_unique<HighPassFilter>(80));
    list.push_back(std::make_unique<DynamicsProcessor>());
    auto chain = OfflineChain::make(std::move(list), kFormat);
    ASSERT_TRUE(chain.hasValue());
    // With no latency nothing is dropped or drained, and the output lines up with the hand-made
    // one.
    EXPECT_EQ((*chain)->latency(), 0);
    const ChainRun run = push(**chain, signal, {4096});
    EXPECT_EQ(run.output, byHand(true));
    // Shows that the signal can tell the orders apart. If both gave the same samples, the match
    // above would say nothing about the order.
    EXPECT_NE(run.output, byHand(false));
}

}  // namespace
}  // namespace norvale
