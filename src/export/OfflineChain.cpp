/*
 * Pushes audio through the units block by block, in one set of per-channel buffers that serve as
 * input, work space and output. Building checks the format and units, prepares each unit and adds
 * up the latencies. Each render step fills the buffers from the feed, runs the units in order, and
 * trims leading frames until the total latency has been dropped.
 */
#include "export/OfflineChain.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace norvale {

namespace {

constexpr double kLimiterAttackSeconds = 0.002;
constexpr double kLimiterDecaySeconds = 0.024;
// The status of a render step that cannot run: more frames asked for than the chain holds.
constexpr int kRenderStatusError = -1;

QString refusedInput() { return QStringLiteral("The audio engine refused offline input"); }

}  // namespace

platform::Expected<std::unique_ptr<OfflineChain>, QString> OfflineChain::make(Units units,
                                                                                  const platform::AudioFormat& format) {
    if (!format.hasStreamDescription() || format.isInterleaved || !std::isfinite(format.sampleRateHz))
        return platform::unexpected(refusedInput());
    for (const auto& unit : units) {
        if (!unit) return platform::unexpected(refusedInput());
    }
    return std::unique_ptr<OfflineChain>(new OfflineChain(std::move(units), format));
}

std::unique_ptr<PeakLimiter> OfflineChain::makeLimiter(double preGainDb) {
    PeakLimiter::Parameters p;
    p.attackSeconds = kLimiterAttackSeconds;
    p.decaySeconds = kLimiterDecaySeconds;
    p.preGainDb = std::clamp(preGainDb, PeakLimiter::kMinimumPreGainDb, PeakLimiter::kMaximumPreGainDb);
    return std::make_unique<PeakLimiter>(p);
}

OfflineChain::OfflineChain(Units units, const platform::AudioFormat& format)
    : m_format(format), m_units(std::move(units)) {
    const auto channels = static_cast<std::size_t>(format.channelCount);
    m_staging.assign(channels, std::vector<float>(kMaximumFrameCount, 0.0f));
    for (auto& channel : m_staging) m_stagingPointers.push_back(channel.data());
    m_handedOut.resize(channels);
    double latencySeconds = 0;
    for (auto& unit : m_units) {
        // Prepare comes first because a unit may know its latency only then: the limiter reports 0
        // until it has a rate. At 48000 Hz its 0.002 s attack becomes 96 frames, so 96 are
        // dropped.
        unit->prepare(format.sampleRateHz, format.channelCount, kMaximumFrameCount);
        latencySeconds += unit->latencySeconds();
    }
    m_latency = static_cast<int>(std::round(format.sampleRateHz * latencySeconds));
    m_framesToDrop = m_latency;
}

OfflineChain::~OfflineChain() = default;

std::span<float* const> OfflineChain::provideInput(int frameCount) {
    if (frameCount < 0 || frameCount > kMaximumFrameCount) return {};
    const auto n = static_cast<std::size_t>(frameCount);
    const std::size_t feedFrames = m_feed.empty() ? 0 : m_feed[0].size();
    // The inner minimum keeps the unsigned subtraction from wrapping if the offset is past the
    // feed's end. A feed of 1000 frames with 4096 asked for gives 1000 here and 3096 of silence.
    const std::size_t available = std::min(feedFrames - std::min(m_feedOffset, feedFrames), n);
    for (std::size_t c = 0; c < m_staging.size(); ++c) {
        float* out = m_staging[c].data();
        std::size_t copied = 0;
        if (c < m_feed.size() && m_feed[c].data()) {
            const std::span<const float> run = m_feed[c];
            copied = std::min(available, run.size() - std::min(m_feedOffset, run.size()));
            if (copied > 0) std::memcpy(out, run.data() + m_feedOffset, copied * sizeof(float));
        }
        // The units left their last output in these buffers, so whatever the feed does not cover
        // must be cleared.
        std::fill(out + copied, out + n, 0.0f);
    }
    m_feedOffset += available;
    return std::span<float* const>(m_stagingPointers.data(), m_stagingPointers.size());
}

platform::Expected<std::optional<OfflineChain::Block>, QString> OfflineChain::render(Feed feed, int frameCount) {
    m_feed = feed;
    // Starting at 0 each time means feed frames beyond `frameCount` are not carried into the next
    // step.
    m_feedOffset = 0;
    const std::span<float* const> input = provideInput(frameCount);
    if (input.empty()) {
        m_feed = {};
        return platform::unexpected(QStringLiteral("Offline rendering stopped (%1)").arg(kRenderStatusError));
    }
    for (auto& unit : m_units) unit->process(input, frameCount);
    m_feed = {};

    // With 96 frames to drop and blocks of 64, the first step hands out none, the second its last
    // 32 frames, and later ones the whole block.
    const int drop = std::min(m_framesToDrop, frameCount);
    m_framesToDrop -= drop;
    // A step of 0 frames gives an empty block, not none.
    if (drop == frameCount && frameCount > 0) return std::optional<Block>();
    const auto kept = static_cast<std::size_t>(frameCount - drop);
    for (std::size_t c = 0; c < m_staging.size(); ++c)
        m_handedOut[c] = std::span<float>(m_staging[c].data() + drop, kept);
    return std::optional<Block>(Block(m_handedOut.data(), m_handedOut.size()));
}

}  // namespace norvale
