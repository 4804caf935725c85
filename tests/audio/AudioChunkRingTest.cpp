/*
 * Tests a ring that carries whole audio chunks from a producer to a consumer, with samples and
 * chunk headers in two separate rings. The cases write chunks, take them out with readNext up to a
 * headerWrite position, and compare scratch with what went in. A chunk that lacks room in either
 * ring is refused whole and counted in dropped. The last case runs both sides at once and checks
 * that received and dropped chunks add up to the attempts.
 */
#include "audio/AudioChunkRing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace norvale;

namespace {

std::vector<float> ramp(int64_t frames, float first) {
    std::vector<float> v(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) v[static_cast<size_t>(i)] = first + static_cast<float>(i);
    return v;
}

// Drains only up to the header position taken on entry, so chunks arriving during the loop wait
// for another call. Samples are copied out of scratch before the next readNext puts another chunk
// there.
std::vector<float> readAll(AudioChunkRing& ring, std::vector<AudioChunkHeader>* headers = nullptr) {
    std::vector<float> out;
    const int64_t limit = ring.headerWrite();
    while (auto header = ring.readNext(limit)) {
        if (headers) headers->push_back(*header);
        out.insert(out.end(), ring.scratch(), ring.scratch() + header->frameCount);
    }
    return out;
}

}  // namespace

// Both lengths round up to a power of two and are at least 1: 96,000 samples give 131,072. The
// sample ring must also hold the largest chunk, so 100 samples with chunks of 4,096 give 4,096.
TEST(AudioChunkRingTest, SizesItsRingsInPowersOfTwo) {
    struct Case { const char* name; int64_t samples, chunks, maxFrames, sampleLength, headerLength; };
    const Case cases[] = {
        {"48 kHz producer", 96'000, 1'024, 4'096, 131'072, 1'024},
        {"chunk larger than the capacity", 100, 3, 4'096, 4'096, 4},
        {"nothing asked for", 0, 0, 0, 1, 1},
        {"negative sizes", -5, -1, -7, 1, 1},
        {"exact power of two", 8, 2, 8, 8, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioChunkRing ring(c.samples, c.chunks, c.maxFrames);
        EXPECT_EQ(ring.sampleRingLength(), c.sampleLength);
        EXPECT_EQ(ring.headerRingLength(), c.headerLength);
    }
}

TEST(AudioChunkRingTest, RefusesWholeChunksWhenFullAndCountsEachOnce) {
    // After 8 + 6 of 16 samples only 2 are free while two headers remain, so it is sample space
    // that runs out here.
    AudioChunkRing ring(16, 4, 8);
    const auto a = ramp(8, 0), b = ramp(6, 100), c = ramp(4, 200);
    EXPECT_TRUE(ring.write(a.data(), 8, 1));
    EXPECT_TRUE(ring.write(b.data(), 6, 2));
    EXPECT_FALSE(ring.write(c.data(), 4, 3)) << "only 2 samples are free";
    EXPECT_FALSE(ring.write(c.data(), 4, 4));
    EXPECT_EQ(ring.dropped(), 2);
    // Invalid sizes are refused but are not drops.
    EXPECT_FALSE(ring.write(c.data(), 0, 5));
    EXPECT_FALSE(ring.write(c.data(), 9, 5));
    EXPECT_EQ(ring.dropped(), 2);

    // Nothing of a refused chunk was written.
    std::vector<AudioChunkHeader> headers;
    auto first = ring.readNext(ring.headerWrite());
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (AudioChunkHeader{1, 8}));
    EXPECT_EQ(std::vector<float>(ring.scratch(), ring.scratch() + 8), a);

    // The consumer advanced: the chunk fits now, and it wraps the end of the sample ring.
    EXPECT_TRUE(ring.write(c.data(), 4, 3));
    // The samples of c went to positions 14, 15, 0 and 1, so this read also checks that scratch
    // joins the two parts.
    const auto rest = readAll(ring, &headers);
    std::vector<float> expected = b;
    expected.insert(expected.end(), c.begin(), c.end());
    EXPECT_EQ(rest, expected);
    EXPECT_EQ(headers, (std::vector<AudioChunkHeader>{{2, 6}, {3, 4}}));
    EXPECT_FALSE(ring.readNext(ring.headerWrite()));
}

// Two one-sample chunks use up both headers while 1,022 samples are still free. The third counts
// as a drop all the same, and reading gives the headers back.
TEST(AudioChunkRingTest, RefusesWhenHeadersRunOut) {
    AudioChunkRing ring(1024, 2, 16);
    const auto s = ramp(1, 0);
    EXPECT_TRUE(ring.write(s.data(), 1, 1));
    EXPECT_TRUE(ring.write(s.data(), 1, 2));
    EXPECT_FALSE(ring.write(s.data(), 1, 3));
    EXPECT_EQ(ring.dropped(), 1);
    EXPECT_EQ(readAll(ring).size(), 2u);
    EXPECT_TRUE(ring.write(s.data(), 1, 4));
}

// A producer thread and a consumer thread hammer a small ring; every chunk the consumer sees
// must be whole, in order and intact, and every missing chunk must be a counted drop.
// NORVALE_RING_STRESS_SECONDS sets the duration (default 2 s).
TEST(AudioChunkRingTest, SurvivesConcurrentProducerAndConsumer) {
    const char* env = std::getenv("NORVALE_RING_STRESS_SECONDS");
    const double seconds = env ? std::atof(env) : 2.0;
    constexpr int64_t kMaxFrames = 4096;
    AudioChunkRing ring(3 * kMaxFrames, 16, kMaxFrames);
    // Length and samples follow from the chunk number alone, so the consumer can check a chunk
    // without sharing buffers with the producer. Chunk 0 has 1 frame, chunk 1 has 3,824.
    auto frameCount = [](uint64_t chunk) { return static_cast<int64_t>(1 + (chunk * 7919) % kMaxFrames); };
    auto sample = [](uint64_t chunk, int64_t i) { return static_cast<float>((chunk * 31 + static_cast<uint64_t>(i)) % 65536); };

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> attempted{0};
    std::atomic<int64_t> refused{0};
    std::thread producer([&] {
        std::vector<float> buffer(kMaxFrames);
        uint64_t chunk = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            const int64_t n = frameCount(chunk);
            for (int64_t i = 0; i < n; ++i) buffer[static_cast<size_t>(i)] = sample(chunk, i);
            if (!ring.write(buffer.data(), n, chunk)) refused.fetch_add(1);
            // The number moves on after a refusal too, so a dropped chunk shows up as a gap in the
            // host times.
            ++chunk;
        }
        attempted = chunk;
    });

    uint64_t received = 0, skipped = 0, corrupt = 0;
    int64_t nextChunk = 0;
    auto consume = [&] {
        const int64_t limit = ring.headerWrite();
        while (auto h = ring.readNext(limit)) {
            const int64_t chunk = static_cast<int64_t>(h->hostTime);
            if (chunk < nextChunk || h->frameCount != frameCount(h->hostTime)) { ++corrupt; continue; }
            skipped += static_cast<uint64_t>(chunk - nextChunk);
            nextChunk = chunk + 1;
            for (int64_t i = 0; i < h->frameCount; ++i) {
                if (ring.scratch()[i] != sample(h->hostTime, i)) { ++corrupt; break; }
            }
            ++received;
        }
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) consume();
    stop = true;
    producer.join();
    consume();
    // Drops after the last received chunk leave no gap to notice. With 10 attempts and chunk 7
    // received last, nextChunk is 8, so chunks 8 and 9 are added here.
    skipped += attempted.load() - static_cast<uint64_t>(nextChunk);

    EXPECT_EQ(corrupt, 0u);
    EXPECT_GT(received, 0u);
    EXPECT_EQ(skipped, static_cast<uint64_t>(ring.dropped()));
    EXPECT_EQ(ring.dropped(), refused.load());
    EXPECT_EQ(received + skipped, attempted.load());
}
