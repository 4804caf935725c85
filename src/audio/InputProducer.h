#pragma once
// What the microphone's real-time callback runs: mixes each delivered buffer to mono (the mean
// of the first two channels, or the single channel as is), writes it into its AudioChunkRing in
// pieces of at most 4,096 frames with advancing host times, meters the raw signal and counts
// callbacks for the stall watchdog. Nothing here locks, allocates or logs; all storage is made
// at construction. One producer and one ring per graph generation.

#include "audio/AudioChunkRing.h"
#include "audio/MeterAnalyzer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace norvale {

class MeterChannel;

// One buffer of a delivered buffer list: `channels` interleaved 32-bit float channels
// (at least 1 is assumed), `byteSize` bytes of them. `data` may be null.
struct InputChannelBuffer {
    const float* data = nullptr;
    uint32_t byteSize = 0;
    int channels = 1;
};

enum class InputSampleFormat { float32, int16, int32, other };

// A tap's buffer: its sample format, length in frames and buffer list.
struct InputTapBuffer {
    InputSampleFormat format = InputSampleFormat::float32;
    int64_t frameLength = 0;
    std::span<const InputChannelBuffer> buffers;
};

// When a delivered buffer was captured; the host time counts only when marked valid.
struct InputTimestamp {
    uint64_t hostTime = 0;   // host-clock ns
    bool isHostTimeValid = false;
};

class InputProducer {
public:
    static constexpr int64_t kMaximumChunkFrames = 4096;
    static constexpr int64_t kChunkCapacity = 1024;

    // `meterChannel`: the raw channel of the level meter; not owned, outlives this.
    InputProducer(MeterChannel& meterChannel, double sampleRate);
    InputProducer(const InputProducer&) = delete;
    InputProducer& operator=(const InputProducer&) = delete;

    // A tap's buffer. Buffers that are not 32-bit float are ignored and not counted as
    // callbacks. The meter readings are delayed by the buffer's duration.
    void handleTapBuffer(const InputTapBuffer& buffer, const InputTimestamp& time);
    // A sink's receiver block; always returns 0 (success).
    int handleSinkBlock(const InputTimestamp& timestamp, int64_t frames, std::span<const InputChannelBuffer> bufferList);
    // The common body: `frames` frames starting at `hostTime`; meter readings are due
    // `meterDelayNs` after the audio they measure.
    void receive(std::span<const InputChannelBuffer> bufferList, int64_t frames, uint64_t hostTime, uint64_t meterDelayNs);

    // Engine callbacks received so far; any thread.
    int64_t callbacks() const { return m_callbacks.load(std::memory_order_relaxed); }
    double sampleRate() const { return m_sampleRate; }
    // Shared with the processor's generation, which drains it.
    const std::shared_ptr<AudioChunkRing>& ring() const { return m_ring; }

private:
    uint64_t framesToNs(int64_t frames) const;

    const std::shared_ptr<AudioChunkRing> m_ring;
    const double m_sampleRate;
    MeterChannel& m_meterChannel;   // not owned; outlives this
    std::unique_ptr<float[]> m_scratch;
    MeterAnalyzer m_analyzer;
    std::atomic<int64_t> m_callbacks{0};
};

}  // namespace norvale
