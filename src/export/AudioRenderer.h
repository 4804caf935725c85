#pragma once
// Renders the sound of an edited take into one 48 kHz stereo float soundtrack file for the
// exported movie: the composition's audio tracks mixed on the edited timeline, the volume
// automation multiplied in sample by sample, then either levelled, measured, brought towards
// the loudness target through a peak limiter and corrected for true peak (normalisation on), or
// only limited when the mix peaks too high (off). Every file goes into `directory` as float CAF.
// The work runs on the renderer's own serial queue and is awaited through a continuation; a
// stop of the awaiting task sets a flag that the passes check between blocks.

#include "editor/BuiltComposition.h"
#include "export/ExportFailure.h"
#include "export/LoudnessAnalyzer.h"
#include "platform/core/Continuation.h"
#include "platform/core/Expected.h"
#include "platform/core/SerialQueue.h"
#include "platform/media/AudioFile.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>

namespace norvale {

class OfflineChain;
class ProcessingUnit;

class AudioRenderer {
public:
    static constexpr double kSampleRateHz = 48000;
    static constexpr int kChannelCount = 2;
    static constexpr int kBlockFrames = 4096;
    static constexpr double kHighPassHz = 80;
    static constexpr double kLimiterTrimDb = -1.5;
    static constexpr double kMaximumGainDb = 24;
    static constexpr double kMinimumGainDb = -40;   // the limiter's lowest pre-gain
    static constexpr double kSecondPassThresholdLu = 0.5;
    static constexpr double kSecondPassMaximumStepDb = 6;
    static constexpr double kTruePeakThresholdDb = -1.0;
    static constexpr double kTruePeakAimDb = -1.2;
    static constexpr double kLevellingShare = 0.6;

    struct Output {
        std::filesystem::path url;                 // "audio.caf" in the directory
        LoudnessAnalyzer::Measurement loudness;
        double gain = 0;                           // dB
        friend bool operator==(const Output&, const Output&) = default;
    };
    using Result = platform::Expected<std::optional<Output>, ExportFailure>;

    // `queue`: labelled with the bundle identifier and ".audioRenderer"; shared with the caller.
    AudioRenderer(BuiltComposition composition, bool normalisesLoudness, double loudnessTarget,
                  std::filesystem::path directory, std::shared_ptr<platform::SerialQueue> queue);
    ~AudioRenderer();
    AudioRenderer(const AudioRenderer&) = delete;
    AudioRenderer& operator=(const AudioRenderer&) = delete;

    // Renders once. None at once (no file, no progress) without audio tracks. `progress` runs on
    // the queue with the fraction of the soundtrack work; a stop of `stop` ends the render at
    // the next block with the cancellation. The continuation resumes on the GUI thread; the
    // renderer must live until it has.
    platform::Continuation<Result> render(std::function<void(double)> progress, std::stop_token stop = {});
    // The pipeline itself, on the queue.
    platform::Expected<Output, ExportFailure> renderOnQueue(const std::function<void(double)>& progress);

    // Sets the cancellation flag; any thread.
    void cancel() { m_isCancelled.store(true, std::memory_order_relaxed); }
    bool isCancelled() const { return m_isCancelled.load(std::memory_order_relaxed); }

    // The levelling stage's dynamics parameters by id, as they are set on the processor.
    static const std::map<int, double>& dynamicsParameters();

private:
    using Block = std::span<const std::span<const float>>;
    using Deliver = std::function<platform::Expected<void, ExportFailure>(Block, int64_t framesRead)>;
    using Step = platform::Expected<void, ExportFailure>;

    Step readMix(const Deliver& deliver);
    platform::Expected<LoudnessAnalyzer::Measurement, ExportFailure> limit(const std::filesystem::path& from,
                                                                           const std::filesystem::path& to,
                                                                           double preGainDb,
                                                                           const std::function<void(double)>* progress);
    platform::Expected<LoudnessAnalyzer::Measurement, ExportFailure> capTruePeak(const std::filesystem::path& file,
                                                                                 LoudnessAnalyzer::Measurement measurement,
                                                                                 double& gainDb);
    platform::Expected<LoudnessAnalyzer::Measurement, ExportFailure> scale(const std::filesystem::path& file, double db);
    platform::Expected<std::unique_ptr<platform::AudioFile>, ExportFailure> makeOutputFile(const std::filesystem::path& url);
    platform::Expected<Output, ExportFailure> renderWithoutNormalisation(const std::function<void(double)>& progress);
    platform::Expected<Output, ExportFailure> renderNormalised(const std::function<void(double)>& progress);

    const BuiltComposition m_composition;
    const bool m_normalisesLoudness;
    const double m_loudnessTarget;
    const std::filesystem::path m_directory;
    const std::shared_ptr<platform::SerialQueue> m_queue;
    std::atomic<bool> m_isCancelled{false};
};

// The true peak of a measurement in dBTP from a linear peak: minus infinity for silence.
double truePeakDb(double linearPeak);

}  // namespace norvale
