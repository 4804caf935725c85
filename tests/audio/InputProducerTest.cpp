/*
 * Feeds hand-made buffers to an `InputProducer` and checks what comes out of its two outputs: the
 * chunk ring, emptied by `drain`, and the `MeterChannel`. Sound enters as plain buffers through
 * `receive`, or with a timestamp through `handleSinkBlock` and `handleTapBuffer`. Each test or
 * case builds its own channel first and then a producer on it, so counters, ring contents and
 * readings start fresh. Headers carry a host time and a frame count, the samples follow as mono,
 * and the tests compare both.
 */
#include "audio/InputProducer.h"
#include "audio/MeterChannel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace norvale;

namespace {

// Five seconds in nanoseconds. Expected header times are this value plus the frames before the
// piece divided by the rate.
constexpr uint64_t kHostTime = 5'000'000'000;

// The samples of all pieces lie end to end in reading order, so the frame counts in `headers` tell
// where each piece begins.
struct Drained {
    std::vector<AudioChunkHeader> headers;
    std::vector<float> samples;
};

// The write position is taken once, before the loop, and bounds every read. Each piece is copied
// out of the ring's scratch memory before the next `readNext`.
Drained drain(AudioChunkRing& ring) {
    Drained d;
    const int64_t limit = ring.headerWrite();
    while (auto h = ring.readNext(limit)) {
        d.headers.push_back(*h);
        d.samples.insert(d.samples.end(), ring.scratch(), ring.scratch() + h->frameCount);
    }
    return d;
}

// The size is in bytes, so four floats give 16 whatever the channel count. The buffer only points
// into `data`, which has to outlive it.
InputChannelBuffer interleaved(const std::vector<float>& data, int channels) {
    return InputChannelBuffer{data.data(), static_cast<uint32_t>(data.size() * sizeof(float)), channels};
}

}  // namespace

TEST(InputProducerTest, MixesTheFirstTwoChannelsToMono) {
    const std::vector<float> stereo = {0.2f, 0.4f, -0.2f, -0.6f};
    // The nines sit in channels three and four and would show at once if they were mixed in. The
    // frames give (0.2 + 0.4) / 2 = 0.3 and (1.0 + 0.0) / 2 = 0.5.
    const std::vector<float> quad = {0.2f, 0.4f, 9, 9, 1.0f, 0.0f, 9, 9};
    const std::vector<float> mono = {0.3f, -0.7f};
    const std::vector<float> left = {0.1f, 0.3f}, right = {0.3f, 0.5f};
    const std::vector<float> shortMono = {0.8f};
    struct Case { const char* name; std::vector<InputChannelBuffer> buffers; std::vector<float> expected; };
    const std::vector<Case> cases = {
        {"stereo interleaved: the mean", {interleaved(stereo, 2)}, {0.3f, -0.4f}},
        {"four channels: the first two only", {interleaved(quad, 4)}, {0.3f, 0.5f}},
        {"mono: unscaled", {interleaved(mono, 1)}, {0.3f, -0.7f}},
        {"two planar buffers", {interleaved(left, 1), interleaved(right, 1)}, {0.2f, 0.4f}},
        {"a buffer without data is skipped", {InputChannelBuffer{}, interleaved(mono, 1)}, {0.3f, -0.7f}},
        {"zero channels count as one", {interleaved(mono, 0)}, {0.3f, -0.7f}},
        {"missing frames stay silent", {interleaved(shortMono, 1)}, {0.8f, 0.0f}},
        {"no buffers at all", {}, {0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeterChannel channel;
        InputProducer producer(channel, 48'000);
        // Two frames are announced in every case, whatever the buffers hold. That is why one mono
        // sample, or no buffer at all, still yields two output samples, the rest being zero.
        producer.receive(c.buffers, 2, kHostTime, 0);
        const Drained d = drain(*producer.ring());
        ASSERT_EQ(d.samples.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_FLOAT_EQ(d.samples[i], c.expected[i]) << i;
        EXPECT_EQ(producer.callbacks(), 1);
    }
}

// A piece holds at most 4096 frames. Its time comes from the total offset, not from adding rounded
// steps: 8192 / 48,000 s rounds to 170,666,667 ns, while twice 85,333,333 would be one nanosecond
// short.
TEST(InputProducerTest, SplitsLongCallbacksIntoTimedPieces) {
    struct Case { const char* name; double rate; int64_t frames; std::vector<AudioChunkHeader> headers; };
    const Case cases[] = {
        {"10,000 frames at 48 kHz", 48'000, 10'000,
         {{kHostTime, 4096}, {kHostTime + 85'333'333, 4096}, {kHostTime + 170'666'667, 1808}}},
        {"exactly one piece at 44.1 kHz", 44'100, 4096, {{kHostTime, 4096}}},
        {"one frame more at 16 kHz", 16'000, 4097, {{kHostTime, 4096}, {kHostTime + 256'000'000, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeterChannel channel;
        InputProducer producer(channel, c.rate);
        std::vector<float> samples(static_cast<size_t>(c.frames));
        // The ramp repeats every 1000 samples, which does not divide 4096, so a piece that is
        // lost, doubled or swapped changes the comparison.
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 1000) / 1000.0f;
        const InputChannelBuffer buffer = interleaved(samples, 1);
        EXPECT_EQ(producer.handleSinkBlock(InputTimestamp{kHostTime, true}, c.frames, {&buffer, 1}), 0);
        const Drained d = drain(*producer.ring());
        EXPECT_EQ(d.headers, c.headers);
        EXPECT_EQ(d.samples, samples);
    }
}

TEST(InputProducerTest, CountsCallbacksAndIgnoresNonFloatTaps) {
    MeterChannel channel;
    InputProducer producer(channel, 48'000);
    EXPECT_EQ(producer.ring()->sampleRingLength(), 131'072);
    EXPECT_EQ(producer.ring()->headerRingLength(), 1'024);
    const std::vector<float> samples(480, 0.5f);
    const InputChannelBuffer buffer = interleaved(samples, 1);

    // Only the format tag differs from the float buffer used below; it alone decides that the
    // buffer is neither counted nor written to the ring.
    producer.handleTapBuffer(InputTapBuffer{InputSampleFormat::int16, 480, {&buffer, 1}}, InputTimestamp{kHostTime, true});
    EXPECT_EQ(producer.callbacks(), 0) << "a graph that delivers only such buffers looks stalled";
    EXPECT_EQ(producer.ring()->headerWrite(), 0);

    producer.receive({}, 0, kHostTime, 0);
    EXPECT_EQ(producer.callbacks(), 1) << "an empty callback still counts";

    // The tap's readings are due one buffer later; the raw meter is published.
    producer.handleTapBuffer(InputTapBuffer{InputSampleFormat::float32, 480, {&buffer, 1}}, InputTimestamp{kHostTime, true});
    EXPECT_EQ(producer.callbacks(), 2);
    // 480 frames last 10 ms, so the slice ends at 10 ms and is due one buffer later, at 20 ms. One
    // nanosecond earlier the channel still reads silent.
    EXPECT_EQ(channel.reading(kHostTime + 10'000'000 + 9'999'999), MeterReading::silent());
    const MeterReading r = channel.reading(kHostTime + 20'000'000);
    EXPECT_NEAR(r.peak, -6.02, 0.01);

    // An invalid host time falls back to now.
    producer.handleSinkBlock(InputTimestamp{123, false}, 480, {&buffer, 1});
    const Drained d = drain(*producer.ring());
    // Two headers for four calls: the int16 buffer and the empty callback left none.
    ASSERT_EQ(d.headers.size(), 2u);
    EXPECT_GT(d.headers[1].hostTime, 123u);
}

TEST(InputProducerTest, FullRingDropsWholePieces) {
    MeterChannel channel;
    InputProducer producer(channel, 4'000);   // a ring of 8,192 samples
    std::vector<float> samples(4096 * 3, 0.1f);
    const InputChannelBuffer buffer = interleaved(samples, 1);
    producer.receive({&buffer, 1}, 4096 * 3, kHostTime, 0);
    // Of three pieces of 4096 the first two fill the 8,192 samples. The counter goes up by one for
    // the whole third piece, not by its 4096 samples.
    EXPECT_EQ(producer.ring()->dropped(), 1);
    EXPECT_EQ(drain(*producer.ring()).samples.size(), 8192u);
}

TEST(InputProducerTest, UnusableRatesStillCarryAudioButNoMeter) {
    // Zero, negative, not a number and far too large: no piece time or ring size can be worked out
    // from these.
    for (double rate : {0.0, -48'000.0, std::nan(""), 1e300}) {
        SCOPED_TRACE(rate);
        MeterChannel channel;
        InputProducer producer(channel, rate);
        const std::vector<float> samples(5'000, 0.5f);
        const InputChannelBuffer buffer = interleaved(samples, 1);
        producer.receive({&buffer, 1}, 5'000, kHostTime, 0);
        const Drained d = drain(*producer.ring());
        // Without a usable rate there is no offset to add, so the second piece carries the same
        // host time as the first.
        EXPECT_EQ(d.headers, (std::vector<AudioChunkHeader>{{kHostTime, 4096}, {kHostTime, 904}}));
        EXPECT_EQ(channel.reading(kHostTime + 1'000'000), MeterReading::silent());
        EXPECT_LE(producer.ring()->sampleRingLength(), int64_t{1} << 24);
    }
}
