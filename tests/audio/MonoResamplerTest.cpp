/*
 * Feeds synthetic signals through a resampler that turns mono audio of some input rate into 48 kHz
 * blocks, then measures what comes out. The signal helpers build a tone and estimate its frequency
 * and level, while the batch runner plays the part of a live source: it times batches from a
 * common start, gathers the blocks returned, flushes the converter at the end and joins the
 * samples. The checks then cover pitch, loudness, block timing, frame counts, the pass-through at
 * 48 kHz and the refusal of unusable rates.
 */
#include "audio/MonoResampler.h"
#include "platform/core/Logger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace norvale;
using platform::MediaTime;

namespace {

// A start well away from zero shows that output times follow the input's clock; blocks timed from
// zero would miss it by 1,000 s.
const MediaTime kStart = MediaTime(1'000'000'000'000LL, MonoResampler::kTimescale);   // 1,000 s

// The amplitude is the peak, so the RMS level is amplitude / √2. The length is rounded to whole
// frames: 2 s at 44,100 Hz gives 88,200.
std::vector<float> tone(double frequency, double rate, double seconds, double amplitude) {
    std::vector<float> v(static_cast<size_t>(std::llround(seconds * rate)));
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    }
    return v;
}

// Frequency from the upward zero crossings (linearly interpolated) between two points.
double measuredFrequency(const std::vector<float>& s, double rate, size_t from, size_t to) {
    // -1 marks "no crossing yet", which works because a crossing's position is never negative.
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = from; i + 1 < to; ++i) {
        if (s[i] < 0 && s[i + 1] >= 0) {
            // s[i] is negative here, so the quotient lies between 0 and 1: values -0.1 and 0.3 put
            // the crossing at i + 0.25.
            const double at = static_cast<double>(i) + s[i] / (s[i] - s[i + 1]);
            // The first crossing only opens a period and isn't counted, so `crossings` equals the
            // whole periods between `first` and `last`.
            if (first < 0) first = at; else ++crossings;
            last = at;
        }
    }
    // Fewer than two crossings span no full period, so the result is 0 rather than a division by
    // zero.
    return crossings > 0 ? crossings / ((last - first) / rate) : 0;
}

// Averages the squares, so 10 × log10 already gives the RMS level in dB. The range must hold at
// least one frame.
double rmsDb(const std::vector<float>& s, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
    return 10 * std::log10(sum / static_cast<double>(to - from));
}

struct Collected {
    std::vector<float> samples;
    std::vector<ResampledBlock> blocks;
};

// Converts `input` in batches of `batch` frames timed contiguously from kStart, then flushes.
Collected runInBatches(MonoResampler& resampler, const std::vector<float>& input, int64_t batch) {
    Collected c;
    for (int64_t o = 0; o < static_cast<int64_t>(input.size()); o += batch) {
        // The last batch may be short: 88,200 frames in batches of 1,234 end with one of 586.
        const int64_t n = std::min<int64_t>(batch, static_cast<int64_t>(input.size()) - o);
        // The time comes from the total offset, not from adding up batch lengths, so rounding
        // errors don't build up over many batches.
        const MediaTime t = kStart + MediaTime::fromSeconds(static_cast<double>(o) / resampler.inputSampleRate(),
                                                            MonoResampler::kTimescale);
        if (auto block = resampler.process(input.data() + o, n, t)) c.blocks.push_back(std::move(*block));
    }
    // Zero frames of null input flush what the converter still holds. A start time exists only
    // after a converting resampler has taken input, so it is checked before being dereferenced.
    if (resampler.converts() && resampler.nextChunkStart()) {
        if (auto tail = resampler.convert(nullptr, 0, *resampler.nextChunkStart())) c.blocks.push_back(std::move(*tail));
    }
    for (const auto& b : c.blocks) c.samples.insert(c.samples.end(), b.samples.begin(), b.samples.end());
    return c;
}

}  // namespace

TEST(MonoResamplerTest, KeepsFrequencyAndLevelOfTones) {
    struct Case { const char* name; double rate; double frequency; int64_t batch; };
    const Case cases[] = {
        {"44.1 kHz, 1 kHz tone", 44'100, 1'000, 4'410},
        {"16 kHz, 440 Hz tone", 16'000, 440, 1'600},
        {"44.1 kHz, 7 kHz tone in odd batches", 44'100, 7'000, 1'234},
        {"48 kHz passes through", 48'000, 1'000, 4'800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto resampler = MonoResampler::create(c.rate);
        ASSERT_TRUE(resampler);
        const auto input = tone(c.frequency, c.rate, 2.0, 0.5);
        const Collected out = runInBatches(**resampler, input, c.batch);
        // The whole signal comes out, give or take a frame of rounding.
        EXPECT_NEAR(static_cast<double>(out.samples.size()), 96'000.0, 1.0);
        // 4,800 frames are 0.1 s at the output rate, cut from both ends.
        const size_t from = 4'800, to = out.samples.size() - 4'800;   // away from the filter's edges
        EXPECT_NEAR(measuredFrequency(out.samples, 48'000, from, to), c.frequency, c.frequency * 0.005);
        // A sine of peak 0.5 has a mean square of 0.125, about -9.03 dB; the level may be off by
        // 0.1 dB.
        EXPECT_NEAR(rmsDb(out.samples, from, to), 20 * std::log10(0.5 / std::sqrt(2.0)), 0.1);
    }
}

TEST(MonoResamplerTest, OutputIsAlignedWithInputAndBlocksJoinWithoutGaps) {
    struct Case { const char* name; double rate; int64_t batch; };
    // The rates cover conversion both up and down. 441 frames at 44.1 kHz last 10 ms, or 480
    // output frames.
    const Case cases[] = {{"44.1 kHz", 44'100, 441}, {"16 kHz", 16'000, 1'000}, {"96 kHz", 96'000, 4'096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto resampler = MonoResampler::create(c.rate);
        ASSERT_TRUE(resampler);
        // An impulse 0.1 s in must come out 0.1 s after the first output sample's time.
        std::vector<float> input(static_cast<size_t>(c.rate / 2), 0.0f);
        // At 44.1 kHz this is frame 4,410, which must peak near output frame 4,800.
        input[static_cast<size_t>(c.rate / 10)] = 1.0f;
        const Collected out = runInBatches(**resampler, input, c.batch);
        ASSERT_FALSE(out.blocks.empty());
        EXPECT_EQ(out.blocks.front().time, kStart) << "the first output is timed at its input";
        for (size_t i = 1; i < out.blocks.size(); ++i) {
            // A block has to start where the one before it ended, so 480 samples move the expected
            // time on by 10 ms. One nanosecond is allowed for rounding.
            const MediaTime expected = out.blocks[i - 1].time +
                MediaTime::fromSeconds(static_cast<double>(out.blocks[i - 1].samples.size()) / 48'000, MonoResampler::kTimescale);
            EXPECT_LE(std::abs((out.blocks[i].time - expected).nanoseconds()), 1) << "block " << i;
        }
        // Compared by magnitude, because a resampling filter can spread the impulse into lobes of
        // either sign.
        const auto peak = std::max_element(out.samples.begin(), out.samples.end(),
                                           [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        EXPECT_NEAR(static_cast<double>(peak - out.samples.begin()), 4'800.0, 1.0);
        // The flush adds no input frames, but its samples do count as output.
        EXPECT_EQ((*resampler)->inputFrames(), static_cast<int64_t>(input.size()));
        EXPECT_EQ((*resampler)->outputFrames(), static_cast<int64_t>(out.samples.size()));
    }
}

TEST(MonoResamplerTest, PassThroughAndEmptyInput) {
    auto passThrough = MonoResampler::create(48'000);
    ASSERT_TRUE(passThrough);
    EXPECT_FALSE((*passThrough)->converts());
    const std::vector<float> samples = {0.1f, -0.2f, 0.3f};
    // 7/3 s is not a whole number of nanoseconds, so the block has to carry the time back
    // unrounded to match.
    const MediaTime t(7, 3);
    EXPECT_EQ((*passThrough)->process(samples.data(), 3, t), (ResampledBlock{samples, t}));
    EXPECT_FALSE((*passThrough)->nextChunkStart()) << "a pass-through never flushes";
    EXPECT_FALSE((*passThrough)->convert(nullptr, 0, t));

    auto converting = MonoResampler::create(44'100);
    ASSERT_TRUE(converting);
    // Input of zero frames yields no block and leaves the resampler as new: both counters stay at
    // 0 and there is nothing to flush.
    EXPECT_FALSE((*converting)->process(samples.data(), 0, t));
    EXPECT_EQ((*converting)->inputFrames(), 0);
    EXPECT_EQ((*converting)->outputFrames(), 0);
    EXPECT_FALSE((*converting)->nextChunkStart());
}

TEST(MonoResamplerTest, RejectsRatesThatAreNotPositive) {
    for (double rate : {0.0, -44'100.0, std::nan("")}) {
        SCOPED_TRACE(rate);
        auto resampler = MonoResampler::create(rate);
        ASSERT_FALSE(resampler);
        EXPECT_EQ(resampler.error().code, AudioCaptureError::Code::unsupportedFormat);
        // NaN is not equal to itself, so the reported rate can be compared only for the other
        // values.
        if (!std::isnan(rate)) {
            EXPECT_EQ(resampler.error().sampleRate, rate);
        }
    }
    // The reason shows the rate with one decimal and keeps its sign.
    EXPECT_EQ(failureReason(AudioCaptureError::unsupportedFormat(-44'100)), QStringLiteral("Sample rate -44100.0 Hz."));
    EXPECT_EQ(failureReason(AudioCaptureError::unsupportedFormat(48'000)), QStringLiteral("Sample rate 48000.0 Hz."));
    EXPECT_EQ(description(AudioCaptureError::unsupportedFormat(0)), QStringLiteral("The microphone’s audio format isn’t supported."));
    EXPECT_EQ(recoverySuggestion(AudioCaptureError::unsupportedFormat(0)), QStringLiteral("Choose another microphone."));
}
