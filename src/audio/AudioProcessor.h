#pragma once
// The consumer side of the microphone path. On its own queue (".audio.processing") it drains the
// ring that the stream's thread fills, joins contiguous chunks, resamples them to 48 kHz mono,
// and runs two paths over every block: raw (as captured) and processed (through voice isolation
// when it is on and works, else the same sound). Each path is trimmed of overlaps, handed to the
// take's sink as sample buffers, and analysed for noise; the processed path is metered. Owns the
// renderer, the noise monitor and the classifier; the capture owns the processor.

#include "audio/AudioCaptureConfiguration.h"
#include "audio/AudioCaptureEvent.h"
#include "audio/AudioChunkRing.h"
#include "audio/AudioSampleBufferFactory.h"
#include "audio/IsolationRenderer.h"
#include "audio/LevelMeter.h"
#include "audio/MeterAnalyzer.h"
#include "audio/MonoResampler.h"
#include "audio/NoiseMonitor.h"
#include "audio/SampleTimeline.h"
#include "audio/SoundClassifier.h"
#include "platform/core/SerialQueue.h"
#include "recording/AudioRecordingSink.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norvale {

class AudioProcessor : public std::enable_shared_from_this<AudioProcessor> {
public:
    static constexpr double kSampleRate = 48'000;
    static constexpr int64_t kDrainIntervalNs = 20'000'000;
    static constexpr int64_t kJoinToleranceNs = 500'000;
    static constexpr int64_t kBatchFrames = 8'192;
    static constexpr double kDiscontinuitySeconds = 0.005;

    struct Generation {
        int id = 0;
        std::shared_ptr<AudioChunkRing> ring;
        std::shared_ptr<MonoResampler> resampler;
        int64_t reportedDrops = 0;
    };
    using OnEvent = std::function<void(const AudioCaptureEvent&)>;

    // `meter`: not owned, outlives this. `timers`: where the drain timer runs (tasks hop to the
    // queue); null for the queue itself. `makeClassifier` null: no classifier.
    static std::shared_ptr<AudioProcessor> create(LevelMeter& meter, OnEvent onEvent, platform::Scheduler* timers = nullptr,
                                                  std::function<std::unique_ptr<SoundClassifier>(SoundClassifier::OnWindow)>
                                                      makeClassifier = defaultClassifierFactory());
    ~AudioProcessor();
    AudioProcessor(const AudioProcessor&) = delete;
    AudioProcessor& operator=(const AudioProcessor&) = delete;

    static std::function<std::unique_ptr<SoundClassifier>(SoundClassifier::OnWindow)> defaultClassifierFactory();

    platform::SerialQueue& queue() { return m_queue; }

    // Entered from the control queue; they hop onto the processing queue and wait.
    void configure(const AudioCaptureConfiguration& configuration);
    void reset();
    void applyIsolation(bool enabled, VoiceIsolationModel model, double strength);
    bool isIsolationAvailable();
    void beginGeneration(int id, std::shared_ptr<AudioChunkRing> ring, std::shared_ptr<MonoResampler> resampler);
    void endGeneration(int id);
    // Entered by a take from its own queues; they wait too.
    void setSink(std::shared_ptr<AudioRecordingSink> sink);
    void drain();

    // Any thread.
    int64_t latencyNanos() const { return m_latencyNanos.load(); }

private:
    AudioProcessor(LevelMeter& meter, OnEvent onEvent, platform::Scheduler* timers,
                   std::function<std::unique_ptr<SoundClassifier>(SoundClassifier::OnWindow)> makeClassifier);

    // On the queue.
    void applyIsolationOnQueue(bool enabled, VoiceIsolationModel model, double strength);
    void drainOnQueue();
    void endGenerationOnQueue(int id);
    void flushPending();
    void processResampled(const std::vector<float>& samples, const platform::MediaTime& start);
    void deliver(const float* samples, int64_t count, platform::MediaTime start, bool raw);
    void flushTail();
    void isolationFailed(const QString& why);
    void updateLatency();
    IsolationRenderer::Output processedOutput();

    LevelMeter& m_meter;   // not owned; outlives this
    const OnEvent m_onEvent;
    platform::Scheduler* const m_timers;   // not owned; null: the queue
    const std::function<std::unique_ptr<SoundClassifier>(SoundClassifier::OnWindow)> m_makeClassifier;
    std::optional<AudioSampleBufferFactory> m_sampleBuffers;
    std::atomic<int64_t> m_latencyNanos{0};
    // On the queue only:
    std::shared_ptr<AudioRecordingSink> m_sink;
    std::optional<Generation> m_generation;
    platform::TimerHandle m_drainTimer;
    bool m_isolationRequested = false;
    std::unique_ptr<IsolationRenderer> m_renderer;
    MeterAnalyzer m_processedMeter;
    uint64_t m_processedMeterDelay = 0;
    NoiseMonitor m_monitor;
    SampleTimeline m_rawTimeline;
    SampleTimeline m_processedTimeline;
    std::unique_ptr<SoundClassifier> m_classifier;
    // The batch of contiguous chunks waiting to be resampled.
    std::vector<float> m_batch;
    uint64_t m_batchHostTime = 0;
    // Last, so that it is destroyed first: the work still queued runs while the rest lives.
    platform::SerialQueue m_queue;
};

}  // namespace norvale
