#include "audio/AudioChunkRing.h"

#include <algorithm>
#include <cstring>

namespace norvale {

namespace {

// Rings larger than this would only come from a nonsensical device rate; capping keeps the
// arithmetic far from overflow.
constexpr int64_t kLargestRing = int64_t{1} << 24;

int64_t powerOfTwoAtLeast(int64_t n) {
    n = std::clamp<int64_t>(n, 0, kLargestRing);
    int64_t length = 1;
    while (length < n) length <<= 1;
    return length;
}

}  // namespace

AudioChunkRing::AudioChunkRing(int64_t sampleCapacity, int64_t chunkCapacity, int64_t maximumChunkFrames)
    : m_maximumChunkFrames(std::clamp<int64_t>(maximumChunkFrames, 0, kLargestRing)) {
    const int64_t sampleLength = powerOfTwoAtLeast(std::max(sampleCapacity, m_maximumChunkFrames));
    const int64_t headerLength = powerOfTwoAtLeast(chunkCapacity);
    m_samples = std::make_unique<float[]>(static_cast<size_t>(sampleLength));
    m_sampleMask = sampleLength - 1;
    m_headers = std::make_unique<AudioChunkHeader[]>(static_cast<size_t>(headerLength));
    m_headerMask = headerLength - 1;
    m_scratch = std::make_unique<float[]>(static_cast<size_t>(std::max<int64_t>(m_maximumChunkFrames, 1)));
}

bool AudioChunkRing::write(const float* samples, int64_t frames, uint64_t hostTime) {
    if (frames <= 0 || frames > m_maximumChunkFrames) return false;
    const int64_t sampleWrite = m_sampleWrite.load(std::memory_order_relaxed);
    const int64_t headerWrite = m_headerWrite.load(std::memory_order_relaxed);
    // Acquire: the consumer finished copying the space it released.
    const int64_t freeSamples = sampleRingLength() - (sampleWrite - m_sampleRead.load(std::memory_order_acquire));
    const int64_t freeHeaders = headerRingLength() - (headerWrite - m_headerRead.load(std::memory_order_acquire));
    if (freeSamples < frames || freeHeaders < 1) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const int64_t start = sampleWrite & m_sampleMask;
    const int64_t first = std::min(frames, sampleRingLength() - start);
    std::memcpy(m_samples.get() + start, samples, static_cast<size_t>(first) * sizeof(float));
    if (first < frames) {
        std::memcpy(m_samples.get(), samples + first, static_cast<size_t>(frames - first) * sizeof(float));
    }
    m_headers[static_cast<size_t>(headerWrite & m_headerMask)] = AudioChunkHeader{hostTime, frames};
    m_sampleWrite.store(sampleWrite + frames, std::memory_order_release);
    m_headerWrite.store(headerWrite + 1, std::memory_order_release);
    return true;
}

std::optional<AudioChunkHeader> AudioChunkRing::readNext(int64_t limit) {
    const int64_t headerRead = m_headerRead.load(std::memory_order_relaxed);
    // The caller's limit came from an acquire load of headerWrite; never read past what the
    // producer published, even for a limit taken from elsewhere.
    if (headerRead >= std::min(limit, headerWrite())) return std::nullopt;
    const AudioChunkHeader header = m_headers[static_cast<size_t>(headerRead & m_headerMask)];
    const int64_t sampleRead = m_sampleRead.load(std::memory_order_relaxed);
    const int64_t start = sampleRead & m_sampleMask;
    const int64_t frames = header.frameCount;
    const int64_t first = std::min(frames, sampleRingLength() - start);
    std::memcpy(m_scratch.get(), m_samples.get() + start, static_cast<size_t>(first) * sizeof(float));
    if (first < frames) {
        std::memcpy(m_scratch.get() + first, m_samples.get(), static_cast<size_t>(frames - first) * sizeof(float));
    }
    // Release: the copy is complete before the producer may overwrite the space.
    m_sampleRead.store(sampleRead + frames, std::memory_order_release);
    m_headerRead.store(headerRead + 1, std::memory_order_release);
    return header;
}

}  // namespace norvale
