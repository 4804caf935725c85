#pragma once
// Runs blocks of audio through a fixed list of processing units faster than real time and hides
// their latency: the first `latency()` frames that come out are dropped, and the caller pushes
// `latency()` frames of silence after its last block, so the output lines up with the input
// frame for frame. Buffers are made once, when the chain is built. Used by one thread at a
// time (the soundtrack renderer's queue); holds no lock.
//
// Failures come back as the detail text of the render error's `audioFailed` case, word for word;
// the renderer wraps them.

#include "export/PeakLimiter.h"
#include "export/ProcessingUnit.h"
#include "platform/media/AudioBuffer.h"
#include "platform/core/Expected.h"

#include <QString>

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace norvale {

class OfflineChain {
public:
    // The most frames one render step may ask for.
    static constexpr int kMaximumFrameCount = 4096;

    using Units = std::vector<std::unique_ptr<ProcessingUnit>>;
    // A block pushed in: one run of samples per channel; its frame length is the first run's.
    // An empty list is no block at all. Missing channels and short runs count as silence.
    using Feed = std::span<const std::span<const float>>;
    // A block handed out: one run per channel of the chain's format, all the same length. It
    // points into the chain's own buffer, which the next render step overwrites.
    using Block = std::span<const std::span<float>>;

    // Builds the chain for `format`, which must be non-interleaved with a positive rate and
    // channel count. Prepares every unit and sums their latencies.
    static platform::Expected<std::unique_ptr<OfflineChain>, QString> make(Units units,
                                                                                const platform::AudioFormat& format);
    // The export's peak limiter: attack 0.002 s, decay 0.024 s, ceiling 0 dBFS, and the pre-gain
    // clamped to −40 … 40 dB.
    static std::unique_ptr<PeakLimiter> makeLimiter(double preGainDb);

    ~OfflineChain();
    OfflineChain(const OfflineChain&) = delete;
    OfflineChain& operator=(const OfflineChain&) = delete;

    // One render step: pushes `feed` (padded with silence, or only silence when empty) through
    // the units for `frameCount` frames and hands out what is left after dropping the latency:
    // the whole block, its last frames, or nothing (none) while frames are still dropped.
    platform::Expected<std::optional<Block>, QString> render(Feed feed, int frameCount);

    // The units' input for `frameCount` frames: the current feed from where the last call left
    // off, padded with silence. Empty when `frameCount` is more than the staging buffer holds.
    std::span<float* const> provideInput(int frameCount);

    const platform::AudioFormat& format() const { return m_format; }
    // Total processing latency in frames: the rate × the sum of the units' latencies, rounded
    // half away from zero.
    int latency() const { return m_latency; }
    int framesToDrop() const { return m_framesToDrop; }

private:
    OfflineChain(Units units, const platform::AudioFormat& format);

    const platform::AudioFormat m_format;
    Units m_units;
    // One buffer per channel of kMaximumFrameCount frames: the input provider fills it and the
    // units work on it in place, so it is also the output.
    std::vector<std::vector<float>> m_staging;
    std::vector<float*> m_stagingPointers;
    std::vector<std::span<float>> m_handedOut;
    Feed m_feed;                    // the block being pushed; empty between render steps
    std::size_t m_feedOffset = 0;   // frames of m_feed already handed to the units
    int m_latency = 0;
    int m_framesToDrop = 0;
};

}  // namespace norvale
