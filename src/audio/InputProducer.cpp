/*
 * Two entry points settle a buffer's host time and meter delay, then hand it to receive. That
 * mixes each piece into one scratch array, writes it to the ring and meters the same samples. The
 * scratch array and the analyzer's partial slice carry no lock, so receive must not run on two
 * threads at once.
 */
#include "audio/InputProducer.h"

#include "audio/MeterChannel.h"
#include "platform/core/HostClock.h"

#include <algorithm>
#include <cmath>

namespace norvale {

namespace {

// A rate outside any device's range (or not a number) still gets a working ring, sized as for
// 48 kHz; its times and meter are simply not advanced.
bool isUsableRate(double rate) { return rate >= 1 && rate <= 1e9; }

// Room for two seconds: 48,000 Hz gives 96,000 samples, the same as the fallback.
int64_t ringSamples(double rate) {
    return isUsableRate(rate) ? std::llround(2 * rate) : 96'000;
}

}  // namespace

InputProducer::InputProducer(MeterChannel& meterChannel, double sampleRate)
    : m_ring(std::make_shared<AudioChunkRing>(ringSamples(sampleRate), kChunkCapacity, kMaximumChunkFrames)),
      m_sampleRate(sampleRate),
      m_meterChannel(meterChannel),
      m_scratch(std::make_unique<float[]>(kMaximumChunkFrames)) {}

// 4,096 frames at 48 kHz give 85,333,333 ns. An unusable rate gives 0, which leaves all pieces of
// a buffer at the buffer's own time.
uint64_t InputProducer::framesToNs(int64_t frames) const {
    if (!isUsableRate(m_sampleRate)) return 0;
    return static_cast<uint64_t>(std::llround(static_cast<double>(frames) / m_sampleRate * 1e9));
}

void InputProducer::handleTapBuffer(const InputTapBuffer& buffer, const InputTimestamp& time) {
    if (buffer.format != InputSampleFormat::float32) return;
    // Without a valid host time, the moment of the call stands in for it.
    const uint64_t hostTime = time.isHostTimeValid ? time.hostTime : static_cast<uint64_t>(platform::hostTimeNs());
    receive(buffer.buffers, buffer.frameLength, hostTime, framesToNs(buffer.frameLength));
}

int InputProducer::handleSinkBlock(const InputTimestamp& timestamp, int64_t frames,
                                   std::span<const InputChannelBuffer> bufferList) {
    const uint64_t hostTime =
        timestamp.isHostTimeValid ? timestamp.hostTime : static_cast<uint64_t>(platform::hostTimeNs());
    receive(bufferList, frames, hostTime, 0);
    return 0;
}

void InputProducer::receive(std::span<const InputChannelBuffer> bufferList, int64_t frames, uint64_t hostTime,
                            uint64_t meterDelayNs) {
    // Counted before the check for frames, so an empty delivery still shows that the engine is
    // calling.
    m_callbacks.fetch_add(1, std::memory_order_relaxed);
    if (frames <= 0) return;
    float* scratch = m_scratch.get();
    // 10,000 frames become pieces of 4,096, 4,096 and 1,808.
    for (int64_t offset = 0; offset < frames; offset += kMaximumChunkFrames) {
        const int64_t n = std::min(kMaximumChunkFrames, frames - offset);
        std::fill(scratch, scratch + n, 0.0f);

        int added = 0;
        for (const InputChannelBuffer& buffer : bufferList) {
            if (added == 2) break;
            // A buffer without data does not count as a channel, so a single channel beside it is
            // not halved.
            if (!buffer.data) continue;
            const int c = std::max(buffer.channels, 1);
            const int64_t bufferFrames = buffer.byteSize / (4 * static_cast<int64_t>(c));
            const int take = std::min(c, 2 - added);
            // A buffer may hold fewer frames than announced; the rest stays silent. With 5,000
            // frames held, the piece at offset 4,096 gets 904 and the one at 8,192 gets 0, as the
            // clamp stops a negative count.
            const int64_t available = std::clamp<int64_t>(bufferFrames - offset, 0, n);
            for (int ch = 0; ch < take; ++ch) {
                // Channels are interleaved, so a channel's next sample lies c floats further on.
                const float* src = buffer.data + offset * c + ch;
                for (int64_t i = 0; i < available; ++i) scratch[i] += src[i * c];
            }
            added += take;
        }
        if (added == 2) {
            for (int64_t i = 0; i < n; ++i) scratch[i] *= 0.5f;
        }

        const uint64_t pieceTime = hostTime + framesToNs(offset);
        m_ring->write(scratch, n, pieceTime);   // a refused chunk is counted by the ring
        if (isUsableRate(m_sampleRate)) {
            m_analyzer.analyze(scratch, n, platform::nsToSeconds(static_cast<int64_t>(pieceTime)), m_sampleRate,
                               m_meterChannel,
                               [&](int64_t o) { return pieceTime + framesToNs(o) + meterDelayNs; });
        }
    }
}

}  // namespace norvale
