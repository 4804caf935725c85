#pragma once
// The seam between the sound classifier and the analyzer that classifies the microphone: the
// classifier hands it buffers at analyzer frame positions (a gap in the audio is a jump in
// position), and the analyzer reports, for windows of `windowDurationSeconds` that follow each
// other by (1 - overlapFactor) of that, the labels it recognised. The real analyzer is
// SpeechAnalyzer; tests script their own.

#include "audio/SoundClassification.h"
#include "platform/core/Expected.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace norvale {

struct SoundAnalysisRequest {
    double windowDurationSeconds = 1.0;
    double overlapFactor = 0.5;
    friend bool operator==(const SoundAnalysisRequest&, const SoundAnalysisRequest&) = default;
};

// One analysed window; its range is in seconds of analyzer frames at 48 kHz.
struct SoundClassificationResult {
    double timeRangeStart = 0;
    double timeRangeEnd = 0;
    std::vector<SoundClassification> classifications;
    friend bool operator==(const SoundClassificationResult&, const SoundClassificationResult&) = default;
};

// Receives an analyzer's results, on whatever thread the analyzer produces them.
class SoundResultsObserving {
public:
    virtual ~SoundResultsObserving() = default;
    virtual void didProduceResult(const SoundClassificationResult& result) = 0;
    virtual void didFail(const QString& error) = 0;
};

class SoundAnalyzing {
public:
    virtual ~SoundAnalyzing() = default;
    // `count` 48 kHz mono samples that start at analyzer frame `framePosition`.
    virtual void analyze(const float* samples, int64_t count, int64_t framePosition) = 0;
};

// Makes an analyzer for a request that reports to `observer`; the error text says why none
// could be made.
using SoundAnalyzerFactory = std::function<platform::Expected<std::unique_ptr<SoundAnalyzing>, QString>(
    const SoundAnalysisRequest& request, std::shared_ptr<SoundResultsObserving> observer)>;

}  // namespace norvale
