#pragma once
// The live microphone. While started it keeps one AudioGraph running on the chosen input (or the
// server's default when none is chosen or the chosen one is missing), follows device arrivals,
// removals and format changes, restarts the graph when it stops delivering, falls back to large
// deliveries when small ones never come, and reports what happened as AudioCaptureEvents. Sound
// flows from the graph's thread through a lock-free ring into the AudioProcessor.
// Everything that changes it runs on its control queue (".audio.control"): start, update and
// stop enter it synchronously; reconciliations, the stall watchdog and device notifications
// arrive there. From there it enters the processing queue synchronously, never the reverse.

#include "audio/AudioDeviceMonitor.h"
#include "audio/AudioDeviceSystem.h"
#include "audio/AudioGraph.h"
#include "audio/AudioProcessor.h"
#include "audio/LevelMeter.h"
#include "audio/MicrophoneCapturing.h"
#include "platform/core/SerialQueue.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norvale {

// Whether the user lets the application record sound. PulseAudio asks no one, so the live
// answer is always `authorized`.
enum class AudioAuthorizationStatus { notDetermined, restricted, denied, authorized };

struct AudioCaptureEnvironment {
    std::function<AudioAuthorizationStatus()> authorizationStatus;   // null: authorized
    std::shared_ptr<AudioDeviceSystem> devices;
    AudioGraphFactory makeGraph;
    // Where the watchdog and delayed reconciliations run (tasks hop to the control queue), and
    // the processor's drain timer (tasks hop to its queue); null: the queues themselves.
    platform::Scheduler* timers = nullptr;
    platform::Scheduler* processingTimers = nullptr;
    // Waits between start attempts of a device that keeps changing its format; null: sleeps.
    std::function<void(int64_t ns)> sleep;
    // Null: the sound classifier of the live application.
    std::function<std::unique_ptr<SoundClassifier>(SoundClassifier::OnWindow)> makeClassifier;

    // The sound server's sources and record streams.
    static AudioCaptureEnvironment live();
};

class AudioCapture final : public MicrophoneCapturing, public std::enable_shared_from_this<AudioCapture> {
public:
    static constexpr int64_t kReconcileDelayNs = 250'000'000;
    static constexpr int64_t kRetryDelayNs = 1'000'000'000;
    static constexpr int64_t kWatchdogIntervalNs = 500'000'000;
    static constexpr int kStalledTicksBeforeRestart = 4;
    static constexpr int kMaximumStallRestarts = 3;
    static constexpr int kFormatChangeAttempts = 4;
    static constexpr int64_t kFormatChangeWaitNs = 250'000'000;
    static constexpr size_t kEventBound = 64;

    static std::shared_ptr<AudioCapture> create(AudioCaptureEnvironment environment = AudioCaptureEnvironment::live());
    ~AudioCapture() override;

    // MicrophoneCapturing
    platform::EventChannel<AudioCaptureEvent> events() const override { return m_events; }
    platform::Expected<void, AudioCaptureError> start(const AudioCaptureConfiguration& configuration) override;
    platform::Expected<void, AudioCaptureError> update(const AudioCaptureConfiguration& configuration) override;
    void stop() override;
    // RecordingMicrophone
    platform::MediaTime latency() const override;
    void setSink(std::shared_ptr<AudioRecordingSink> sink) override;
    void drain() override;
    // LevelsSource
    AudioLevels currentLevels() override;

    // Once set, every later graph of any device in the process uses the tap route only.
    static bool prefersInputTap() { return s_prefersInputTap.load(); }
    static void resetPrefersInputTapForTesting() { s_prefersInputTap = false; }

    // Diagnostics, any thread: reconciliations run so far, and the device of the running graph.
    int reconciliations() const { return m_reconciliations.load(); }
    std::optional<AudioInputDevice> runningDevice();
    // Waits until the control queue has run everything queued so far; for tests.
    void waitForControlQueue() { m_control.drain(); }

private:
    explicit AudioCapture(AudioCaptureEnvironment environment);

    // On the control queue.
    platform::Expected<void, AudioCaptureError> startOnQueue(const AudioCaptureConfiguration& configuration);
    platform::Expected<void, AudioCaptureError> updateOnQueue(const AudioCaptureConfiguration& configuration);
    void stopOnQueue();
    std::vector<AudioDeviceCandidate> resolveDevice(const std::optional<QString>& uid);
    platform::Expected<void, AudioCaptureError> startEngine();
    platform::Expected<void, AudioCaptureError> startGraph(const AudioDeviceCandidate& candidate);
    platform::Expected<std::unique_ptr<AudioGraph>, AudioCaptureError> makeGraph(const AudioDeviceCandidate& candidate,
                                                                                InputRoute route);
    void startDeviceMonitor();
    void tearDownGraph();
    void scheduleReconcile(int64_t delayNs);
    void cancelReconcile();
    void reconcileDevices();
    void handleConfigurationChange(int generation);
    void startWatchdog();
    void watchdogTick();
    void sendEvent(const AudioCaptureEvent& event) const { m_events.send(event); }
    // Runs `task` on the control queue after `delayNs` (through the timers when set).
    platform::TimerHandle after(int64_t delayNs, std::function<void(AudioCapture&)> task);

    static std::atomic<bool> s_prefersInputTap;

    const AudioCaptureEnvironment m_environment;
    LevelMeter m_meter;
    const platform::EventChannel<AudioCaptureEvent> m_events;
    std::shared_ptr<AudioProcessor> m_processor;
    std::atomic<int> m_reconciliations{0};
    // On the control queue only:
    std::optional<AudioCaptureConfiguration> m_configuration;
    std::unique_ptr<AudioGraph> m_graph;
    int m_generation = 0;
    std::optional<AudioInputDevice> m_activeDevice;
    bool m_needsRebuild = false;
    std::unique_ptr<AudioDeviceMonitor> m_deviceMonitor;
    platform::TimerHandle m_reconcileWork;
    uint64_t m_reconcileToken = 0;   // a fired reconciliation runs only while its token is current
    platform::TimerHandle m_watchdog;
    int64_t m_lastCallbackCount = 0;
    int m_stalledTicks = 0;
    int m_stallRestarts = 0;
    int m_failedRecoveries = 0;
    bool m_hasReportedFailure = false;
    std::optional<AudioInputDevice> m_runningDevice;   // guarded by m_runningMutex
    std::mutex m_runningMutex;
    // Last, so that it is destroyed first.
    platform::SerialQueue m_control;
};

}  // namespace norvale
