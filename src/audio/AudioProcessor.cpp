/*
 * Turns the chunks in a capture ring into 48 kHz blocks and sends them down a raw and a processed
 * path. A timer runs drainOnQueue, which joins chunks in m_batch; flushPending resamples the
 * batch, processResampled splits it between the paths, and deliver trims, packs and analyses each
 * one. The calls that change this state wait on m_queue, so the steps never overlap. Draining does
 * nothing until beginGeneration supplies a ring and a resampler, and endGeneration pushes out what
 * the later stages still hold.
 */
#include "audio/AudioProcessor.h"

#include "platform/core/HostClock.h"
#include "platform/core/Logger.h"

#include <cmath>

namespace norvale {

using platform::MediaTime;

namespace {
constexpr int32_t kTimescale = 1'000'000'000;
// A batch's size is checked before a chunk is joined, so it can pass kBatchFrames by almost one
// chunk. This reserve leaves 4,096 frames beyond 8,192 before the vector has to grow.
constexpr int64_t kBatchCapacity = 12'288;

// Rounds to the nearest nanosecond: 480 frames at 48,000 Hz give 10,000,000, and a single frame
// gives 20,833.
uint64_t framesToNs(int64_t frames, double rate) {
    return static_cast<uint64_t>(std::llround(static_cast<double>(frames) * 1e9 / rate));
}
}  // namespace

std::function<std::unique_ptr<SoundClassifier>(SoundClassifier::OnWindow)> AudioProcessor::defaultClassifierFactory() {
    return [](SoundClassifier::OnWindow onWindow) { return std::make_unique<SoundClassifier>(std::move(onWindow)); };
}

std::shared_ptr<AudioProcessor> AudioProcessor::create(
    LevelMeter& meter, OnEvent onEvent, platform::Scheduler* timers,
    std::function<std::unique_ptr<SoundClassifier>(SoundClassifier::OnWindow)> makeClassifier) {
    return std::shared_ptr<AudioProcessor>(new AudioProcessor(meter, std::move(onEvent), timers, std::move(makeClassifier)));
}

AudioProcessor::AudioProcessor(LevelMeter& meter, OnEvent onEvent, platform::Scheduler* timers,
                               std::function<std::unique_ptr<SoundClassifier>(SoundClassifier::OnWindow)> makeClassifier)
    : m_meter(meter),
      m_onEvent(std::move(onEvent)),
      m_timers(timers),
      m_makeClassifier(std::move(makeClassifier)),
      m_queue(std::string(platform::kBundleIdentifier) + ".audio.processing") {
    // Built in place because the factory can't be copied or moved.
    m_sampleBuffers.emplace(AudioSampleBufferFactory::recordingFormat());
    m_batch.reserve(kBatchCapacity);
}

AudioProcessor::~AudioProcessor() {
    // Cancelled before the queue drains, so that the timer stops adding work. Ticks and sound
    // windows still queued find their weak pointer expired and do nothing.
    m_drainTimer.cancel();
    m_queue.drain();
}

void AudioProcessor::configure(const AudioCaptureConfiguration& configuration) {
    m_queue.sync([&] {
        // Replacing the monitor below reports no change, so a sink that was last told of noise
        // must be told here that it ended.
        if (!(m_monitor.state() == NoiseIndicator::clean()) && m_sink)
            m_sink->logNoise(NoiseIndicator::clean(), MediaTime::fromNanoseconds(platform::hostTimeNs()));
        m_monitor = NoiseMonitor();
        m_processedMeter = MeterAnalyzer();
        m_rawTimeline = SampleTimeline();
        m_processedTimeline = SampleTimeline();
        // Dropped before isolation is applied, so a new renderer is created instead of the old one
        // being updated, and no tail of the old sound reaches the fresh timelines.
        m_renderer.reset();
        applyIsolationOnQueue(configuration.isolationEnabled, configuration.model, configuration.isolationStrength);
        if (!m_classifier && m_makeClassifier) {
            // Weak, because the processor owns the classifier and a strong pointer in its callback
            // would keep both alive. The window then hops to the queue, the only place where the
            // monitor may be touched.
            std::weak_ptr<AudioProcessor> weak = weak_from_this();
            m_classifier = m_makeClassifier([weak](const SoundWindow& window) {
                auto self = weak.lock();
                if (!self) return;
                self->m_queue.async([weak, window] {
                    if (auto p = weak.lock()) p->m_monitor.noteSoundWindow(window);
                });
            });
        }
    });
    // Sent on the caller's thread once the queue work is done, whereas the events from deliver and
    // isolationFailed are sent on the queue.
    if (m_onEvent) m_onEvent(AudioCaptureEvent::noiseChanged(NoiseIndicator::clean()));
}

// Discards pending sound instead of flushing it, so endGeneration must come first if the end of a
// recording matters. The sink, the noise monitor, the timelines and the classifier stay as they
// are.
void AudioProcessor::reset() {
    m_queue.sync([&] {
        m_drainTimer.cancel();
        m_drainTimer = {};
        m_generation.reset();
        m_batch.clear();
        m_renderer.reset();
        m_isolationRequested = false;
        updateLatency();
    });
    m_meter.reset();
}

void AudioProcessor::applyIsolation(bool enabled, VoiceIsolationModel model, double strength) {
    m_queue.sync([&] { applyIsolationOnQueue(enabled, model, strength); });
}

bool AudioProcessor::isIsolationAvailable() {
    bool available = false;
    // Also true when isolation is off. False means that it was requested but the renderer couldn't
    // be created or has failed since.
    m_queue.sync([&] { available = !m_isolationRequested || m_renderer != nullptr; });
    return available;
}

void AudioProcessor::applyIsolationOnQueue(bool enabled, VoiceIsolationModel model, double strength) {
    NORVALE_ASSERT_ON(m_queue);
    m_isolationRequested = enabled;
    if (!enabled) {
        // The renderer still holds sound as long as its latency; destroying it unflushed would cut
        // that from the processed path.
        if (m_renderer && m_renderer->nextInputTime) flushTail();
        m_renderer.reset();
    } else if (m_renderer) {
        if (auto ok = m_renderer->update(model, strength, processedOutput()); !ok) isolationFailed(description(ok.error()));
    } else {
        auto renderer = IsolationRenderer::create(model, strength);
        if (renderer) {
            m_renderer = std::move(*renderer);
        } else {
            // Unlike a failure of a running renderer, this sends no event; it shows only in the
            // log and in isIsolationAvailable.
            platform::logError(lcAudio(), QStringLiteral("Voice isolation is unavailable; the microphone records without it: %1")
                                            .arg(description(renderer.error())));
        }
    }
    updateLatency();
}

// Destroys the renderer, so callers must test m_renderer again before using it.
// m_isolationRequested stays set, which is how isIsolationAvailable comes to report the failure.
void AudioProcessor::isolationFailed(const QString& why) {
    platform::logError(lcAudio(), QStringLiteral("Voice isolation failed; the microphone records without it: %1").arg(why));
    m_renderer.reset();
    updateLatency();
    if (m_onEvent) m_onEvent(AudioCaptureEvent::voiceIsolation(false));
}

void AudioProcessor::updateLatency() {
    m_latencyNanos = m_renderer ? m_renderer->latency().nanoseconds() : 0;
}

IsolationRenderer::Output AudioProcessor::processedOutput() {
    return [this](std::vector<float> samples, const MediaTime& time) {
        deliver(samples.data(), static_cast<int64_t>(samples.size()), time, false);
    };
}

void AudioProcessor::flushTail() {
    if (!m_renderer || !m_renderer->nextInputTime) return;
    const MediaTime at = *m_renderer->nextInputTime;
    // Cleared first, so a second flush does nothing until new input has been rendered.
    m_renderer->nextInputTime.reset();
    // Rounded up so that a fraction of a frame isn't left behind: a latency of 10 ms asks for 480
    // frames.
    const auto frames = static_cast<int64_t>(std::ceil(m_renderer->latency().seconds() * kSampleRate));
    if (auto ok = m_renderer->render(nullptr, frames, at, processedOutput()); !ok) isolationFailed(description(ok.error()));
}

// Replaces a running generation without flushing it. The batch is cleared because its samples came
// from the earlier ring and may have another rate.
void AudioProcessor::beginGeneration(int id, std::shared_ptr<AudioChunkRing> ring, std::shared_ptr<MonoResampler> resampler) {
    m_queue.sync([&] {
        m_generation = Generation{id, std::move(ring), std::move(resampler), 0};
        m_batch.clear();
        m_drainTimer.cancel();
        std::weak_ptr<AudioProcessor> weak = weak_from_this();
        auto tick = [weak] {
            auto self = weak.lock();
            if (!self) return;
            self->m_queue.async([weak] {
                if (auto p = weak.lock()) p->drainOnQueue();
            });
        };
        m_drainTimer = m_timers ? m_timers->every(kDrainIntervalNs, tick) : m_queue.every(kDrainIntervalNs, tick);
    });
}

void AudioProcessor::endGeneration(int id) { m_queue.sync([&] { endGenerationOnQueue(id); }); }

void AudioProcessor::endGenerationOnQueue(int id) {
    NORVALE_ASSERT_ON(m_queue);
    // A late end for an earlier generation must not stop the current one.
    if (!m_generation || m_generation->id != id) return;
    // Each stage feeds the next, so they are emptied in order: ring and batch, then the
    // resampler's remainder, then the renderer's tail. The generation is reset last because
    // draining and resampling need it.
    drainOnQueue();
    MonoResampler& resampler = *m_generation->resampler;
    if (resampler.converts() && resampler.nextChunkStart()) {
        if (auto block = resampler.convert(nullptr, 0, *resampler.nextChunkStart()); block && !block->samples.empty())
            processResampled(block->samples, block->time);
    }
    if (m_renderer && m_renderer->nextInputTime) flushTail();
    m_generation.reset();
    m_drainTimer.cancel();
    m_drainTimer = {};
}

void AudioProcessor::setSink(std::shared_ptr<AudioRecordingSink> sink) {
    m_queue.sync([&] {
        m_sink = std::move(sink);
        // Later the sink hears only of changes, so noise that began before it was set has to be
        // logged now.
        if (m_sink) m_sink->logNoise(m_monitor.state(), MediaTime::fromNanoseconds(platform::hostTimeNs()));
    });
}

void AudioProcessor::drain() { m_queue.sync([&] { drainOnQueue(); }); }

void AudioProcessor::drainOnQueue() {
    NORVALE_ASSERT_ON(m_queue);
    if (!m_generation) return;
    AudioChunkRing& ring = *m_generation->ring;
    const double rate = m_generation->resampler->inputSampleRate();
    // Read once, so chunks that arrive during the loop wait for the next drain and a busy stream
    // can't keep the loop running.
    const int64_t limit = ring.headerWrite();
    while (auto header = ring.readNext(limit)) {
        if (!m_batch.empty()) {
            // Where the next chunk should start if no sound is missing. A batch of 480 frames at
            // 48,000 Hz expects it 10 ms after the batch's start, and a chunk up to 0.5 ms early
            // or late still joins.
            const uint64_t expected = m_batchHostTime + framesToNs(static_cast<int64_t>(m_batch.size()), rate);
            // The unsigned subtraction wraps for an early chunk; the cast turns the result into a
            // negative difference.
            const int64_t difference = static_cast<int64_t>(header->hostTime - expected);
            if (std::llabs(difference) <= kJoinToleranceNs && static_cast<int64_t>(m_batch.size()) < kBatchFrames) {
                m_batch.insert(m_batch.end(), ring.scratch(), ring.scratch() + header->frameCount);
                continue;
            }
            flushPending();
        }
        // The first chunk's time stands for the whole batch, so small timing differences of joined
        // chunks are dropped.
        m_batchHostTime = header->hostTime;
        m_batch.insert(m_batch.end(), ring.scratch(), ring.scratch() + header->frameCount);
    }
    flushPending();
    // The ring's count is a running total, so only the increase is logged: 5 after a reported 3
    // logs 2.
    if (const int64_t dropped = ring.dropped(); m_generation && dropped > m_generation->reportedDrops) {
        platform::logError(lcAudio(), QStringLiteral("Dropped %1 microphone buffers; the processing queue fell behind")
                                        .arg(dropped - m_generation->reportedDrops));
        m_generation->reportedDrops = dropped;
    }
}

void AudioProcessor::flushPending() {
    if (m_batch.empty() || !m_generation) return;
    const MediaTime time(static_cast<int64_t>(m_batchHostTime), kTimescale);
    auto block = m_generation->resampler->process(m_batch.data(), static_cast<int64_t>(m_batch.size()), time);
    // Cleared even when the resampler returns no block, so the same samples aren't fed to it
    // twice.
    m_batch.clear();
    if (block && !block->samples.empty()) processResampled(block->samples, block->time);
}

void AudioProcessor::processResampled(const std::vector<float>& samples, const MediaTime& start) {
    const auto count = static_cast<int64_t>(samples.size());
    m_processedMeterDelay = framesToNs(count, kSampleRate);
    deliver(samples.data(), count, start, true);
    if (m_classifier) m_classifier->enqueue(samples, start.seconds());
    if (!m_renderer) {
        deliver(samples.data(), count, start, false);
        return;
    }
    // Input that jumps by more than 5 ms mustn't run on from the sound inside the renderer. With
    // 2.000 s expected, a start of 2.010 s flushes the tail first, while 2.003 s simply continues.
    if (m_renderer->nextInputTime && std::fabs((start - *m_renderer->nextInputTime).seconds()) > kDiscontinuitySeconds) {
        flushTail();
    }
    // Tested again because a failed flush destroys the renderer.
    if (m_renderer) {
        auto ok = m_renderer->render(samples.data(), count, start, processedOutput());
        if (ok) {
            m_renderer->nextInputTime = start + MediaTime(static_cast<int64_t>(framesToNs(count, kSampleRate)), kTimescale);
            updateLatency();
            return;
        }
        isolationFailed(description(ok.error()));
    }
    // Reached when isolation has just failed: the block goes out unisolated, so the processed path
    // doesn't lose it.
    deliver(samples.data(), count, start, false);
}

void AudioProcessor::deliver(const float* samples, int64_t count, MediaTime start, bool raw) {
    SampleTimeline& timeline = raw ? m_rawTimeline : m_processedTimeline;
    // Each path has its own timeline, because the renderer can hand out blocks with other sizes
    // and times than the raw ones.
    const int64_t skip = timeline.overlap(start, count, kSampleRate);
    if (skip >= count) return;
    // Only the part not yet delivered goes on. With an overlap of 48 frames the pointer moves by
    // 48, the count falls by 48 and the start moves 1 ms later.
    if (skip > 0) {
        samples += skip;
        count -= skip;
        start = start + MediaTime(static_cast<int64_t>(framesToNs(skip, kSampleRate)), kTimescale);
    }
    if (m_sink && m_sampleBuffers) {
        auto buffer = m_sampleBuffers->makeSampleBuffer(samples, count, start);
        if (buffer) {
            m_sink->appendAudio(*buffer, raw);
        } else {
            // Only the sink misses this block; metering and noise analysis still go on.
            platform::logError(lcAudio(), QStringLiteral("Couldn’t make an audio sample buffer: %1").arg(description(buffer.error())));
        }
    }
    const double startSeconds = start.seconds();
    std::vector<NoiseMonitor::Change> changes;
    if (raw) {
        changes = m_monitor.addRaw(samples, count, startSeconds, kSampleRate);
    } else {
        const int64_t startNs = start.nanoseconds();
        const uint64_t delay = m_processedMeterDelay;
        m_processedMeter.analyze(samples, count, startSeconds, kSampleRate, m_meter.processed, [&](int64_t offset) {
            // Meter times are shifted by the length of the latest resampled block. After a block
            // of 960 frames, the reading at offset 480 is timed 10 + 20 = 30 ms after the start.
            return static_cast<uint64_t>(startNs) + framesToNs(offset, kSampleRate) + delay;
        });
        changes = m_monitor.addProcessed(samples, count, startSeconds, kSampleRate);
    }
    for (const NoiseMonitor::Change& change : changes) {
        platform::logInfo(lcAudio(), QStringLiteral("Noise state: %1").arg(QString::fromStdString(change.state.toJson().dump())));
        if (m_onEvent) m_onEvent(AudioCaptureEvent::noiseChanged(change.state));
        // Uses the time of the change within the sound, not the current host time that configure
        // and setSink use.
        if (m_sink) m_sink->logNoise(change.state, MediaTime(platform::secondsToNs(change.time), kTimescale));
    }
}

}  // namespace norvale
