// Voice isolation on the WebRTC noise suppressor: the strength scale, blocks in and out of equal
// length timed back by the measured latency, a strength of 0 that delays without changing, and
// the tail of a model that is replaced.

#include "audio/IsolationRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace norvale;
using platform::MediaTime;
using platform::NoiseSuppressor;

namespace {

// One call of the output callback: a slice and the time of its first sample.
struct Piece {
    std::vector<float> samples;
    MediaTime time;
};

// The fixed seed repeats the same noise on each run. Noise has no period, so a comparison shifted
// by the wrong number of samples fails.
std::vector<float> noise(int64_t count, float amplitude, uint32_t seed = 7) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> out(static_cast<size_t>(count));
    for (auto& s : out) s = d(generator);
    return out;
}

MediaTime ns(int64_t value) { return MediaTime(value, 1'000'000'000); }

}  // namespace

TEST(IsolationRendererTest, MapsStrengthOntoTheSuppressorScaleAndLevels) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case { const char* name; double strength; int parameter; NoiseSuppressor::Level level; };
    const Case cases[] = {
        {"a third and a bit", 0.35, 35, NoiseSuppressor::Level::moderate},
        {"above one", 1.7, 100, NoiseSuppressor::Level::veryHigh},
        {"below zero", -0.2, 0, NoiseSuppressor::Level::off},
        {"zero", 0, 0, NoiseSuppressor::Level::off},
        {"a hundredth", 0.01, 1, NoiseSuppressor::Level::low},
        {"a quarter", 0.25, 25, NoiseSuppressor::Level::low},
        {"three quarters and a bit", 0.76, 76, NoiseSuppressor::Level::veryHigh},
        {"not a number: full", std::nan(""), 100, NoiseSuppressor::Level::veryHigh},
        {"plus infinity: full", inf, 100, NoiseSuppressor::Level::veryHigh},
        {"minus infinity: none", -inf, 0, NoiseSuppressor::Level::off},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsolationRenderer::strengthParameter(c.strength), c.parameter);
        EXPECT_EQ(IsolationRenderer::level(IsolationRenderer::strengthParameter(c.strength)), c.level);
    }
    // The two models differ in tuning too: only `voice` turns the high-pass on.
    EXPECT_FALSE(IsolationRenderer::tuning(VoiceIsolationModel::highQualityVoice).highPass);
    EXPECT_TRUE(IsolationRenderer::tuning(VoiceIsolationModel::voice).highPass);
}

TEST(IsolationRendererTest, ReturnsAsManyFramesAsItGetsInSlicesTimedBackByTheLatency) {
    auto renderer = IsolationRenderer::create(VoiceIsolationModel::highQualityVoice, 1.0);
    ASSERT_TRUE(renderer);
    IsolationRenderer& r = **renderer;
    // One primed frame plus the suppressor's own delay, which was measured (some milliseconds).
    const int64_t delay = r.latencyFrames() - NoiseSuppressor::kFrameSamples;
    EXPECT_GT(delay, 0);
    EXPECT_LT(delay, NoiseSuppressor::kFrameSamples * 2);
    // The time form is the frame count converted at 48 kHz and rounded to the nearest nanosecond.
    EXPECT_EQ(r.latency(), ns(std::llround(r.latencyFrames() * 1e9 / 48'000)));

    // The cases run in order through one renderer, so each starts with what the earlier ones left
    // inside. After 10,001 samples the input no longer lines up with the suppressor's frames, yet
    // each call must still return exactly as many samples as it got.
    struct Case { const char* name; int64_t count; std::vector<int64_t> slices; };
    const Case cases[] = {
        {"10,000 samples", 10'000, {4096, 4096, 1808}},
        {"one sample", 1, {1}},
        {"less than a frame", 479, {479}},
        {"exactly a slice", 4096, {4096}},
    };
    MediaTime time = ns(5'000'000'000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Piece> pieces;
        const auto input = noise(c.count, 0.1f);
        // The slices must have been handed over by the time `render` returns, as the checks read
        // `pieces` right after it.
        ASSERT_TRUE(r.render(input.data(), c.count, time, [&](std::vector<float> s, const MediaTime& t) {
            pieces.push_back({std::move(s), t});
        }));
        ASSERT_EQ(pieces.size(), c.slices.size());
        int64_t offset = 0;
        for (size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(static_cast<int64_t>(pieces[i].samples.size()), c.slices[i]);
            // A slice is stamped with its place in the input minus the latency: the second slice
            // of the first case starts 85,333,333 ns after the first. The nanosecond of tolerance
            // covers the separate rounding of the terms.
            EXPECT_NEAR((pieces[i].time - (time + ns(std::llround(offset * 1e9 / 48'000)) - r.latency())).seconds(), 0, 1e-9);
            offset += c.slices[i];
        }
        // Moves on by the block's length, so the blocks follow each other without a gap.
        time = time + ns(std::llround(c.count * 1e9 / 48'000));
    }
}

TEST(IsolationRendererTest, StrengthZeroPassesTheSoundUnchangedThroughTheSameDelay) {
    auto renderer = IsolationRenderer::create(VoiceIsolationModel::voice, 0);
    ASSERT_TRUE(renderer);
    const auto input = noise(48'000, 0.3f);
    std::vector<float> output;
    ASSERT_TRUE((*renderer)->render(input.data(), static_cast<int64_t>(input.size()), ns(0),
                                    [&](std::vector<float> s, const MediaTime&) { output.insert(output.end(), s.begin(), s.end()); }));
    // Equal length although the output opens with silence: the last `lag` input samples are still
    // inside the renderer.
    ASSERT_EQ(output.size(), input.size());
    const auto lag = static_cast<size_t>((*renderer)->latencyFrames());
    for (size_t i = 0; i < lag; ++i) ASSERT_EQ(output[i], 0.0f) << i;
    // Compared exactly, not within a tolerance: at strength 0 the samples may be moved but not
    // recomputed.
    for (size_t i = lag; i < output.size(); ++i) ASSERT_EQ(output[i], input[i - lag]) << i;

    // Full strength afterwards keeps the same latency: the timeline does not jump.
    const int64_t before = (*renderer)->latencyFrames();
    // The model stays the same, so no tail is due and an empty callback will do.
    ASSERT_TRUE((*renderer)->update(VoiceIsolationModel::voice, 1.0, {}));
    EXPECT_EQ((*renderer)->latencyFrames(), before);
}

TEST(IsolationRendererTest, AModelChangeRendersTheOldModelsTailAtTheNextInputTime) {
    auto renderer = IsolationRenderer::create(VoiceIsolationModel::highQualityVoice, 0.5);
    ASSERT_TRUE(renderer);
    IsolationRenderer& r = **renderer;
    const auto input = noise(4'800, 0.2f);
    // 4,800 samples are 100 ms, so input that starts at 1.0 s ends at 1.1 s, the value given to
    // `nextInputTime` below. The output itself is not needed here.
    ASSERT_TRUE(r.render(input.data(), 4'800, ns(1'000'000'000), {}));
    r.nextInputTime = ns(1'100'000'000);
    std::vector<Piece> tail;
    // Read before `update`, because afterwards `latency()` speaks for the new model.
    const MediaTime oldLatency = r.latency();
    const int64_t oldFrames = static_cast<int64_t>(std::ceil(oldLatency.seconds() * 48'000));
    ASSERT_TRUE(r.update(VoiceIsolationModel::voice, 0.5, [&](std::vector<float> s, const MediaTime& t) { tail.push_back({std::move(s), t}); }));
    ASSERT_EQ(tail.size(), 1u);
    // The tail is as long as the old latency: just the sound the old model had taken in but not
    // yet given back.
    EXPECT_EQ(static_cast<int64_t>(tail[0].samples.size()), oldFrames);
    // Output so far reached 1.1 s minus the old latency, so a tail starting there joins on without
    // a gap.
    EXPECT_EQ(tail[0].time, ns(1'100'000'000) - oldLatency);
    // Rendering the tail uses up the stored time; a change of strength alone, below, leaves it in
    // place.
    EXPECT_FALSE(r.nextInputTime.has_value());
    EXPECT_EQ(r.model(), VoiceIsolationModel::voice);

    // The same model again changes the strength only: no tail.
    r.nextInputTime = ns(2'000'000'000);
    tail.clear();
    ASSERT_TRUE(r.update(VoiceIsolationModel::voice, 1.0, [&](std::vector<float> s, const MediaTime& t) { tail.push_back({std::move(s), t}); }));
    EXPECT_TRUE(tail.empty());
    EXPECT_TRUE(r.nextInputTime.has_value());
}

TEST(IsolationRendererTest, ErrorsReadAsTheUserSeesThem) {
    // Each code reads its own field: `renderFailed` prints the status number, `couldNotStart`
    // appends the text, and `unavailable` needs neither.
    EXPECT_EQ(description(VoiceIsolationError{VoiceIsolationError::Code::unavailable, {}, 0}),
              QStringLiteral("This computer doesn’t have the system’s voice isolation audio unit."));
    EXPECT_EQ(description(VoiceIsolationError{VoiceIsolationError::Code::renderFailed, {}, -3}),
              QStringLiteral("Voice isolation stopped rendering (status -3)."));
    EXPECT_EQ(description(VoiceIsolationError{VoiceIsolationError::Code::couldNotStart, QStringLiteral("No 48 kHz mono format."), 0}),
              QStringLiteral("Voice isolation couldn’t start: No 48 kHz mono format."));
}
