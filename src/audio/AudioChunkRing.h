#pragma once
// A single-producer, single-consumer ring of mono samples plus a ring of chunk headers. The
// producer is the microphone's real-time thread: `write` never locks, allocates or waits, and a
// chunk that does not fit is refused whole and counted. The consumer is the processing queue,
// which copies each chunk out before releasing its space. All storage is allocated up front.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace norvale {

struct AudioChunkHeader {
    uint64_t hostTime = 0;   // host-clock nanoseconds of the chunk's first frame
    int64_t frameCount = 0;
    friend bool operator==(const AudioChunkHeader&, const AudioChunkHeader&) = default;
};

class AudioChunkRing {
public:
    // Each capacity is rounded up to a power of two (at least 1); the sample ring also holds at
    // least one chunk of `maximumChunkFrames`. Negative capacities count as 0.
    AudioChunkRing(int64_t sampleCapacity, int64_t chunkCapacity, int64_t maximumChunkFrames);
    AudioChunkRing(const AudioChunkRing&) = delete;
    AudioChunkRing& operator=(const AudioChunkRing&) = delete;

    int64_t maximumChunkFrames() const { return m_maximumChunkFrames; }
    int64_t sampleRingLength() const { return m_sampleMask + 1; }
    int64_t headerRingLength() const { return m_headerMask + 1; }

    // Producer only. False for a chunk of no frames or more than `maximumChunkFrames` (not
    // counted), and for a chunk that does not fit (counted in `dropped`).
    bool write(const float* samples, int64_t frames, uint64_t hostTime);

    // Consumer only: the number of chunks published so far (acquire), to read up to.
    int64_t headerWrite() const { return m_headerWrite.load(std::memory_order_acquire); }
    int64_t headerRead() const { return m_headerRead.load(std::memory_order_relaxed); }
    // Consumer only: copies the next chunk below `limit` into `scratch()` and releases its
    // space to the producer; none when every chunk below `limit` has been read.
    std::optional<AudioChunkHeader> readNext(int64_t limit);
    // The consumer's copy of the chunk last read; valid until the next `readNext`.
    const float* scratch() const { return m_scratch.get(); }

    // Chunks refused because the ring was full; any thread.
    int64_t dropped() const { return m_dropped.load(std::memory_order_relaxed); }

private:
    const int64_t m_maximumChunkFrames;
    std::unique_ptr<float[]> m_samples;
    int64_t m_sampleMask = 0;
    std::unique_ptr<AudioChunkHeader[]> m_headers;
    int64_t m_headerMask = 0;
    // Running totals, never wrapped; a position is a total masked with its ring's mask.
    std::atomic<int64_t> m_sampleWrite{0};
    std::atomic<int64_t> m_sampleRead{0};
    std::atomic<int64_t> m_headerWrite{0};
    std::atomic<int64_t> m_headerRead{0};
    std::atomic<int64_t> m_dropped{0};
    std::unique_ptr<float[]> m_scratch;
};

}  // namespace norvale
