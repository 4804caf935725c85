#pragma once
// The sound analyzer of this platform: a voice-activity decision for every 10 ms of audio, and
// for each window the share of its 10 ms frames that held voice, reported as the confidence of
// the label "speech". It names no kinds of noise. Windows start at analyzer position 0 and
// follow each other by the request's hop; a window whose end falls in a gap is not reported.
// Used on the classifier's queue; results are delivered synchronously from `analyze`.

#include "audio/SoundAnalyzing.h"

#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace norvale {

namespace platform { class VoiceActivityDetector; }

class SpeechAnalyzer final : public SoundAnalyzing {
public:
    static platform::Expected<std::unique_ptr<SoundAnalyzing>, QString> make(
        const SoundAnalysisRequest& request, std::shared_ptr<SoundResultsObserving> observer);
    // The factory the sound classifier uses on this platform.
    static SoundAnalyzerFactory factory();

    ~SpeechAnalyzer() override;
    void analyze(const float* samples, int64_t count, int64_t framePosition) override;

private:
    SpeechAnalyzer(std::unique_ptr<platform::VoiceActivityDetector> detector, std::shared_ptr<SoundResultsObserving> observer,
                   int64_t windowFrames, int64_t hopFrames);
    void analyzeFrame(int64_t position);

    std::unique_ptr<platform::VoiceActivityDetector> m_detector;
    const std::shared_ptr<SoundResultsObserving> m_observer;
    const int64_t m_windowFrames;
    const int64_t m_hopFrames;
    std::vector<float> m_frame;                         // the 10 ms frame being filled
    int64_t m_frameStart = 0;                           // analyzer position of m_frame[0]
    int64_t m_nextPosition = 0;                         // where the next buffer continues the audio
    int64_t m_nextWindowEnd = 0;
    std::deque<std::pair<int64_t, bool>> m_decisions;   // (frame start, voiced), oldest first
    bool m_reportedFailure = false;
};

}  // namespace norvale
