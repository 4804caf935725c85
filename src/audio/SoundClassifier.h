#pragma once
// Classifies the raw microphone signal while it is live: chunks handed over on the processing
// queue are analysed on the classifier's own queue in windows of 1 s every 0.5 s, and each
// window is reported, timed on the processor's timeline, as a SoundWindow. At most one second
// of audio waits; chunks beyond that are dropped whole and the next analysed chunk counts as
// starting after a gap. Analyzer positions jump over gaps, so windows stay on the timeline.

#include "audio/SoundAnalyzing.h"
#include "audio/SoundWindow.h"
#include "platform/core/SerialQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace norvale {

class SoundClassifier {
public:
    static constexpr double kSampleRate = 48'000;
    static constexpr int64_t kMaximumPendingFrames = 48'000;   // one second
    static constexpr double kGapToleranceSeconds = 0.01;

    using OnWindow = std::function<void(const SoundWindow&)>;

    // `onWindow` is called for every analysed window, from the analyzer's thread. The analyzer
    // is made asynchronously on the classifier's queue; until then, and for good when that
    // fails, chunks are skipped.
    explicit SoundClassifier(OnWindow onWindow, SoundAnalyzerFactory makeAnalyzer = defaultAnalyzerFactory());
    ~SoundClassifier();
    SoundClassifier(const SoundClassifier&) = delete;
    SoundClassifier& operator=(const SoundClassifier&) = delete;

    static SoundAnalyzerFactory defaultAnalyzerFactory();

    // 48 kHz mono samples whose first is at `startTime` seconds; never blocks.
    void enqueue(std::vector<float> samples, double startTime);

    int64_t pendingFrames() const { return m_pendingFrames.load(); }
    // Waits until everything handed over has been analysed; for teardown and tests.
    void drain() { m_queue.drain(); }

private:
    class ResultsObserver;

    void setUp(const SoundAnalyzerFactory& makeAnalyzer);
    void analyze(const std::vector<float>& samples, double startTime);

    const std::shared_ptr<ResultsObserver> m_observer;
    std::atomic<int64_t> m_pendingFrames{0};
    // On the queue only:
    std::unique_ptr<SoundAnalyzing> m_analyzer;
    int64_t m_nextPosition = 0;
    std::optional<double> m_expectedStart;
    // Last, so that it is destroyed first: the work still queued runs while the rest lives.
    platform::SerialQueue m_queue;
};

}  // namespace norvale
