/*
 * Passes microphone chunks to a sound analyzer on a serial queue and puts its results back on the
 * caller's timeline. `enqueue` admits a chunk against a frame budget and posts it; `analyze` then
 * gives it an analyzer position and records that position with the chunk's start time as the
 * anchor. The observer uses the anchor to convert window ends. Setup is the first task posted, so
 * a chunk never runs before the analyzer has been made or has failed.
 */
#include "audio/SoundClassifier.h"

#include "audio/SpeechAnalyzer.h"
#include "platform/core/Logger.h"

#include <algorithm>
#include <cmath>

namespace norvale {

namespace {
// Far beyond any real gap (about 650 years), and far from overflowing a position.
constexpr double kLargestJumpFrames = 1e15;
}  // namespace

// Turns the analyzer's results into windows on the processor's timeline, from the anchor: the
// analyzer position and timeline time of the latest buffer handed to the analyzer.
class SoundClassifier::ResultsObserver final : public SoundResultsObserving {
public:
    explicit ResultsObserver(OnWindow onWindow) : m_onWindow(std::move(onWindow)) {}

    void setAnchor(int64_t position, double time) {
        std::lock_guard lock(m_mutex);
        m_anchorPosition = position;
        m_anchorTime = time;
    }

    void didProduceResult(const SoundClassificationResult& result) override {
        int64_t position = 0;
        double time = 0;
        {
            // Both values are copied under one lock so that they belong to the same buffer; the
            // lock is released before the callback runs.
            std::lock_guard lock(m_mutex);
            position = m_anchorPosition;
            time = m_anchorTime;
        }
        // With position 48000 anchored at 10.0 s, a window ending at analyzer second 1.5 (frame
        // 72000) ends at 10 + 24000 / 48000 = 10.5 s.
        const double endTime = time + (result.timeRangeEnd * kSampleRate - static_cast<double>(position)) / kSampleRate;
        if (m_onWindow) m_onWindow(SoundWindow::fromClassifications(result.classifications, endTime));
    }

    void didFail(const QString& error) override {
        platform::logError(lcAudio(), QStringLiteral("Sound classification failed: %1").arg(error));
    }

private:
    const OnWindow m_onWindow;
    std::mutex m_mutex;
    int64_t m_anchorPosition = 0;   // guarded by m_mutex
    double m_anchorTime = 0;        // guarded by m_mutex
};

SoundAnalyzerFactory SoundClassifier::defaultAnalyzerFactory() { return SpeechAnalyzer::factory(); }

SoundClassifier::SoundClassifier(OnWindow onWindow, SoundAnalyzerFactory makeAnalyzer)
    : m_observer(std::make_shared<ResultsObserver>(std::move(onWindow))),
      m_queue(std::string(platform::kBundleIdentifier) + ".audio.classifier") {
    m_queue.async([this, makeAnalyzer = std::move(makeAnalyzer)] { setUp(makeAnalyzer); });
}

SoundClassifier::~SoundClassifier() = default;

void SoundClassifier::setUp(const SoundAnalyzerFactory& makeAnalyzer) {
    NORVALE_ASSERT_ON(m_queue);
    auto analyzer = makeAnalyzer ? makeAnalyzer(SoundAnalysisRequest{1.0, 0.5}, m_observer)
                                 : platform::Expected<std::unique_ptr<SoundAnalyzing>, QString>(
                                       platform::unexpected(QStringLiteral("No sound analyzer")));
    if (!analyzer) {
        platform::logError(lcAudio(), QStringLiteral("Sound classification is unavailable: %1").arg(analyzer.error()));
        return;
    }
    m_analyzer = std::move(analyzer.value());
}

void SoundClassifier::enqueue(std::vector<float> samples, double startTime) {
    if (samples.empty()) return;
    const auto n = static_cast<int64_t>(samples.size());
    // The frames are reserved before the check, so concurrent callers cannot both take the last
    // room. With 47040 waiting, a chunk of 960 just fits; with 47520 it is dropped and its
    // reservation returned.
    if (m_pendingFrames.fetch_add(n) + n > kMaximumPendingFrames) {
        m_pendingFrames.fetch_sub(n);
        return;
    }
    m_queue.async([this, samples = std::move(samples), startTime, n] {
        analyze(samples, startTime);
        // Released only now, so the chunk being analysed still counts as pending.
        m_pendingFrames.fetch_sub(n);
    });
}

void SoundClassifier::analyze(const std::vector<float>& samples, double startTime) {
    NORVALE_ASSERT_ON(m_queue);
    if (!m_analyzer || !std::isfinite(startTime)) return;
    const auto n = static_cast<int64_t>(samples.size());
    // The first chunk has no expected start and takes position 0. Later, a chunk expected at 2.0 s
    // that starts at 2.5 s moves the position on by 24000 frames.
    if (m_expectedStart && std::fabs(startTime - *m_expectedStart) > kGapToleranceSeconds) {
        // Audio is missing: jump over it. An overlap leaves the position where it is.
        const int64_t jump = std::llround(std::min((startTime - *m_expectedStart) * kSampleRate, kLargestJumpFrames));
        if (jump >= 1) m_nextPosition += jump;
    }
    // Set before the analyzer runs, because it may report from inside the call; after an overlap
    // the old anchor would time those windows too late.
    m_observer->setAnchor(m_nextPosition, startTime);
    m_analyzer->analyze(samples.data(), n, m_nextPosition);
    m_nextPosition += n;
    // Counted from this chunk's own start, so small deviations within the tolerance do not add up.
    m_expectedStart = startTime + static_cast<double>(n) / kSampleRate;
}

}  // namespace norvale
