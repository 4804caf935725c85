/*
 * Cuts incoming samples into detector frames, asks a voice detector about each and reports the
 * voiced share of sliding windows. `analyze` collects samples until a frame is full;
 * `analyzeFrame` stores the decision, reports the windows whose end that frame reaches and
 * discards decisions too old for the next window. Positions carry the timing: a buffer that does
 * not continue the last one discards the partial frame, while window ends stay whole hops apart
 * even across a gap. State persists between calls without a lock, so calls must not overlap.
 */
#include "audio/SpeechAnalyzer.h"

#include "audio/SoundWindow.h"
#include "platform/sound/VoiceActivityDetector.h"

#include <algorithm>
#include <cmath>

namespace norvale {

namespace {
constexpr double kRate = platform::VoiceActivityDetector::kSampleRateHz;
constexpr int64_t kFrame = platform::VoiceActivityDetector::kFrameSamples;
}  // namespace

platform::Expected<std::unique_ptr<SoundAnalyzing>, QString> SpeechAnalyzer::make(
    const SoundAnalysisRequest& request, std::shared_ptr<SoundResultsObserving> observer) {
    if (!observer) return platform::unexpected(QStringLiteral("No results observer"));
    // The overlap test is written as a negation so that NaN fails it too.
    if (!std::isfinite(request.windowDurationSeconds) || request.windowDurationSeconds <= 0 ||
        !(request.overlapFactor >= 0 && request.overlapFactor < 1)) {
        return platform::unexpected(QStringLiteral("Invalid analysis window"));
    }
    auto detector = platform::VoiceActivityDetector::create();
    if (!detector) return platform::unexpected(detector.error());
    // The 3600 s cap keeps the rounding in range. At 48 kHz, 1 s with overlap 0.5 gives a window
    // of 48000 frames and a hop of 24000.
    const int64_t window = std::max<int64_t>(std::llround(std::min(request.windowDurationSeconds, 3600.0) * kRate), kFrame);
    // A hop of at least one detector frame keeps the window loop advancing and the division by the
    // hop valid.
    const int64_t hop = std::max<int64_t>(std::llround(static_cast<double>(window) * (1 - request.overlapFactor)), kFrame);
    return std::unique_ptr<SoundAnalyzing>(
        new SpeechAnalyzer(std::move(detector.value()), std::move(observer), window, hop));
}

SoundAnalyzerFactory SpeechAnalyzer::factory() { return &SpeechAnalyzer::make; }

SpeechAnalyzer::SpeechAnalyzer(std::unique_ptr<platform::VoiceActivityDetector> detector,
                               std::shared_ptr<SoundResultsObserving> observer, int64_t windowFrames, int64_t hopFrames)
    : m_detector(std::move(detector)),
      m_observer(std::move(observer)),
      m_windowFrames(windowFrames),
      m_hopFrames(hopFrames),
      m_nextWindowEnd(windowFrames) {
    m_frame.reserve(kFrame);
}

SpeechAnalyzer::~SpeechAnalyzer() = default;

void SpeechAnalyzer::analyze(const float* samples, int64_t count, int64_t framePosition) {
    if (!samples || count <= 0) return;
    if (framePosition != m_nextPosition) {
        // A gap or an overlap: the partial frame no longer continues.
        m_frame.clear();
    }
    for (int64_t i = 0; i < count; ++i) {
        // Noted at the first sample because a frame can span two buffers.
        if (m_frame.empty()) m_frameStart = framePosition + i;
        m_frame.push_back(samples[i]);
        if (static_cast<int64_t>(m_frame.size()) == kFrame) {
            analyzeFrame(m_frameStart);
            m_frame.clear();
        }
    }
    m_nextPosition = framePosition + count;
}

void SpeechAnalyzer::analyzeFrame(int64_t start) {
    auto voiced = m_detector->process(m_frame.data());
    if (!voiced) {
        // Only the first failure is reported; failed frames count as unvoiced and windows keep
        // coming.
        if (!m_reportedFailure) m_observer->didFail(voiced.error());
        m_reportedFailure = true;
    }
    m_decisions.emplace_back(start, voiced.hasValue() && voiced.value());

    const int64_t end = start + kFrame;
    // With a hop of 24000, a next end of 48000 and a frame starting at 130000, three hops lead to
    // 120000. That end is still in the gap, so the loop skips it and leaves 144000.
    if (m_nextWindowEnd <= start) {
        // Windows that ended inside a gap are skipped, however long the gap.
        m_nextWindowEnd += (start - m_nextWindowEnd) / m_hopFrames * m_hopFrames;
    }
    while (m_nextWindowEnd <= end) {
        const int64_t windowEnd = m_nextWindowEnd;
        m_nextWindowEnd += m_hopFrames;
        if (windowEnd <= start) continue;   // it ended inside a gap
        const int64_t windowStart = windowEnd - m_windowFrames;
        int64_t voicedFrames = 0;
        for (const auto& [frameStart, isVoiced] : m_decisions) {
            if (isVoiced && frameStart >= windowStart && frameStart < windowEnd) ++voicedFrames;
        }
        // The divisor is the full window in detector frames, rounded up, so missing audio counts
        // as unvoiced: 40 voiced frames out of 100 give 0.4.
        const double confidence = static_cast<double>(voicedFrames) / static_cast<double>((m_windowFrames + kFrame - 1) / kFrame);
        m_observer->didProduceResult(SoundClassificationResult{
            static_cast<double>(windowStart) / kRate, static_cast<double>(windowEnd) / kRate,
            {SoundClassification{SoundWindow::kSpeechLabel, std::min(confidence, 1.0)}}});
    }
    while (!m_decisions.empty() && m_decisions.front().first < m_nextWindowEnd - m_windowFrames) m_decisions.pop_front();
}

}  // namespace norvale
