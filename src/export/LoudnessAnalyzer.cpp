#include "export/LoudnessAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace norvale {

namespace {

// Chunks are worked through in tiles of this many frames, so the scratch space is fixed and
// stays in cache whatever the caller's chunk size.
constexpr std::size_t kTileFrames = 4096;
// Outputs of the interpolator computed together: three accumulators of this length fit in L1.
constexpr std::size_t kInterpolatorBlock = 64;

constexpr int kPrototypeTaps = 49;
constexpr double kKaiserBeta = 7;
constexpr double kLoudnessOffset = -0.691;
constexpr double kAbsoluteGateLufs = -70;
constexpr double kRelativeGateLu = -10;

double besselI0(double x) {
    // The power series converges fast for the window's arguments (at most β = 7).
    double sum = 0;
    double term = 1;   // (x/2)^k / k!
    for (int k = 0; k < 40; ++k) {
        if (k > 0) term *= (x / 2) / k;
        sum += term * term;
    }
    return sum;
}

double sinc(double x) {
    if (x == 0) return 1;
    return std::sin(M_PI * x) / (M_PI * x);
}

std::array<LoudnessAnalyzer::Branch, 3> makeBranches() {
    // A Kaiser-windowed sinc for 4× oversampling; phase 0 is the input itself, so only the three
    // in-between phases are kept.
    std::array<double, kPrototypeTaps> h{};
    const double half = (kPrototypeTaps - 1) / 2.0;
    for (int j = 0; j < kPrototypeTaps; ++j) {
        const double r = 2.0 * j / (kPrototypeTaps - 1) - 1;
        h[j] = sinc((j - half) / 4) * besselI0(kKaiserBeta * std::sqrt(1 - r * r)) / besselI0(kKaiserBeta);
    }
    std::array<LoudnessAnalyzer::Branch, 3> branches{};
    for (int p = 1; p <= 3; ++p) {
        LoudnessAnalyzer::Branch& b = branches[p - 1];
        double sum = 0;
        for (int k = 0; k < LoudnessAnalyzer::kTapsPerBranch; ++k) {
            b[k] = h[p + 4 * k];
            sum += b[k];
        }
        // Unity gain at DC for every phase, so a constant signal has no false overshoot.
        for (double& tap : b) tap /= sum;
    }
    return branches;
}

double maxAbs(const double* x, std::size_t n, double m) {
    // Independent lanes, like the sums below: a single running maximum is a chain the compiler
    // may not reorder.
    double m0 = m, m1 = m, m2 = m, m3 = m;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const double a0 = std::fabs(x[i]), a1 = std::fabs(x[i + 1]);
        const double a2 = std::fabs(x[i + 2]), a3 = std::fabs(x[i + 3]);
        m0 = a0 > m0 ? a0 : m0;
        m1 = a1 > m1 ? a1 : m1;
        m2 = a2 > m2 ? a2 : m2;
        m3 = a3 > m3 ? a3 : m3;
    }
    for (; i < n; ++i) {
        const double a = std::fabs(x[i]);
        m0 = a > m0 ? a : m0;
    }
    return std::max(std::max(m0, m1), std::max(m2, m3));
}

double sumOfSquares(const double* x, std::size_t n) {
    // Four running sums break the add chain and let the compiler use vector lanes.
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += x[i] * x[i];
        s1 += x[i + 1] * x[i + 1];
        s2 += x[i + 2] * x[i + 2];
        s3 += x[i + 3] * x[i + 3];
    }
    for (; i < n; ++i) s0 += x[i] * x[i];
    return (s0 + s1) + (s2 + s3);
}

double blockLoudness(double power) { return kLoudnessOffset + 10 * std::log10(power); }

}  // namespace

const std::array<LoudnessAnalyzer::Branch, 3>& LoudnessAnalyzer::truePeakBranches() {
    static const std::array<Branch, 3> branches = makeBranches();   // thread-safe one-time init
    return branches;
}

LoudnessAnalyzer::LoudnessAnalyzer(double sampleRateHz, int channelCount)
    : m_sampleRateHz(sampleRateHz),
      m_channelCount(std::max(1, channelCount)),
      m_kWeighting(std::make_shared<const BiquadCascade>(BiquadCascade::kWeighting(sampleRateHz))),
      m_subBlockLength(1) {
    // 100 ms, halves away from zero; a rate that gives nothing sensible still gets 1 frame.
    const double frames = std::round(sampleRateHz / 10);
    if (std::isfinite(frames) && frames >= 1 && frames <= std::numeric_limits<int>::max())
        m_subBlockLength = static_cast<int>(frames);
    m_delays.assign(m_channelCount, std::vector<double>(m_kWeighting->stateLength(), 0.0));
    m_peakHistories.assign(m_channelCount, {});
    m_partialSums.assign(m_channelCount, 0.0);
    m_extended.assign(kHistoryLength + kTileFrames, 0.0);
    m_weighted.assign(kTileFrames * m_channelCount, 0.0);
    truePeakBranches();
}

void LoudnessAnalyzer::process(std::span<const std::span<const float>> channels) {
    if (channels.empty() || channels.size() < static_cast<std::size_t>(m_channelCount)) return;
    const std::size_t frames = channels[0].size();
    if (frames == 0) return;
    for (int c = 0; c < m_channelCount; ++c) {
        // Reading past a short run would read memory that is not the caller's samples.
        if (channels[c].data() && channels[c].size() < frames) return;
    }
    for (std::size_t first = 0; first < frames; first += kTileFrames)
        processTile(channels, first, std::min(kTileFrames, frames - first));
}

void LoudnessAnalyzer::processTile(std::span<const std::span<const float>> channels,
                                   std::size_t first, std::size_t count) {
    const BiquadCascade& cascade = *m_kWeighting;
    for (int c = 0; c < m_channelCount; ++c) {
        const float* samples = channels[c].data();
        if (!samples) continue;
        double* e = m_extended.data();
        std::copy(m_peakHistories[c].begin(), m_peakHistories[c].end(), e);
        double* x = e + kHistoryLength;
        for (std::size_t i = 0; i < count; ++i) x[i] = samples[first + i];

        m_peak = std::max(m_peak, truePeakOfTile(count));
        std::copy(e + count, e + count + kHistoryLength, m_peakHistories[c].begin());

        double* w = m_weighted.data() + c * kTileFrames;
        if (cascade.hasSetup())
            cascade.run(std::span<const double>(x, count), std::span<double>(w, count), m_delays[c]);
        else
            std::copy(x, x + count, w);
    }

    // Segments end at sub-block boundaries; a tile of any length costs one sum per segment.
    std::size_t pos = 0;
    while (pos < count) {
        const std::size_t length =
            std::min(count - pos, static_cast<std::size_t>(m_subBlockLength - m_partialLength));
        for (int c = 0; c < m_channelCount; ++c) {
            if (!channels[c].data()) continue;
            m_partialSums[c] += sumOfSquares(m_weighted.data() + c * kTileFrames + pos, length);
        }
        m_partialLength += static_cast<int>(length);
        pos += length;
        if (m_partialLength == m_subBlockLength) {
            double total = 0;
            for (double& s : m_partialSums) {
                total += s;
                s = 0;
            }
            m_subBlockPowers.push_back(total / m_subBlockLength);
            m_partialLength = 0;
        }
    }
}

double LoudnessAnalyzer::truePeakOfTile(std::size_t n) {
    // m_extended holds the channel's last kHistoryLength inputs followed by the tile's n samples.
    const double* e = m_extended.data();
    double p = maxAbs(e + kHistoryLength, n, 0);
    const std::array<Branch, 3>& branches = truePeakBranches();
    for (std::size_t m0 = 0; m0 < n; m0 += kInterpolatorBlock) {
        const std::size_t len = std::min(kInterpolatorBlock, n - m0);
        double y0[kInterpolatorBlock];
        double y1[kInterpolatorBlock];
        double y2[kInterpolatorBlock];
        {
            const double* src = e + m0 + kHistoryLength;
            for (std::size_t i = 0; i < len; ++i) {
                y0[i] = branches[0][0] * src[i];
                y1[i] = branches[1][0] * src[i];
                y2[i] = branches[2][0] * src[i];
            }
        }
        for (int k = 1; k < kTapsPerBranch; ++k) {
            const double* src = e + m0 + kHistoryLength - k;
            const double c0 = branches[0][k], c1 = branches[1][k], c2 = branches[2][k];
            for (std::size_t i = 0; i < len; ++i) {
                y0[i] += c0 * src[i];
                y1[i] += c1 * src[i];
                y2[i] += c2 * src[i];
            }
        }
        p = maxAbs(y0, len, p);
        p = maxAbs(y1, len, p);
        p = maxAbs(y2, len, p);
    }
    return p;
}

LoudnessAnalyzer::Measurement LoudnessAnalyzer::measurement() const {
    Measurement m;
    m.integratedLoudness = integratedLoudness(m_subBlockPowers);
    m.truePeak = m_peak > 0 ? 20 * std::log10(m_peak) : -std::numeric_limits<double>::infinity();
    return m;
}

std::optional<double> LoudnessAnalyzer::integratedLoudness(std::span<const double> p) {
    if (p.size() < 4) return std::nullopt;
    const std::size_t blocks = p.size() - 3;
    // 400 ms blocks advancing by 100 ms; the absolute gate drops silence and near-silence.
    double absoluteSum = 0;
    std::size_t absoluteCount = 0;
    auto blockPower = [&](std::size_t j) { return (p[j] + p[j + 1] + p[j + 2] + p[j + 3]) * 0.25; };
    for (std::size_t j = 0; j < blocks; ++j) {
        const double z = blockPower(j);
        if (blockLoudness(z) > kAbsoluteGateLufs) {
            absoluteSum += z;
            ++absoluteCount;
        }
    }
    if (absoluteCount == 0) return std::nullopt;
    // The relative gate drops what is much quieter than the programme itself (pauses, room tone).
    const double threshold = blockLoudness(absoluteSum / absoluteCount) + kRelativeGateLu;
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t j = 0; j < blocks; ++j) {
        const double z = blockPower(j);
        const double loudness = blockLoudness(z);
        if (loudness > kAbsoluteGateLufs && loudness > threshold) {
            sum += z;
            ++count;
        }
    }
    if (count == 0) return std::nullopt;
    return blockLoudness(sum / count);
}

}  // namespace norvale
