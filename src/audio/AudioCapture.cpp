/*
 * Keeps one microphone running for the current configuration and recovers it when devices, formats
 * or the audio flow change. Starting, updating, stopping and recovery run on the control queue,
 * which guards the graph, the configuration and the counters. A start resolves candidate devices,
 * builds a graph for the first that works and hands its ring to the processor under a new
 * generation number. Device changes, format changes and the watchdog's stalls lead to
 * reconcileDevices(), which keeps, replaces or retries the graph. Stopping clears the
 * configuration, and late callbacks take that as a sign to do nothing.
 */
#include "audio/AudioCapture.h"

#include "audio/PulseAudioDeviceSystem.h"
#include "audio/PulseAudioGraph.h"
#include "platform/core/HostClock.h"
#include "platform/core/Logger.h"

#include <algorithm>
#include <thread>

namespace norvale {

// Shared by every capture in the process and only ever set here, so once the sink node has proved
// unusable, later starts go straight to the tap.
std::atomic<bool> AudioCapture::s_prefersInputTap{false};

AudioCaptureEnvironment AudioCaptureEnvironment::live() {
    AudioCaptureEnvironment environment;
    auto devices = PulseAudioDeviceSystem::shared();
    environment.devices = devices;
    environment.makeGraph = [devices](const AudioGraphRequest& request) { return PulseAudioGraph::make(request, devices); };
    return environment;
}

// The processor is made after the constructor, once a shared owner exists. Its callback holds the
// event channel and not the capture, so the processor doesn't keep its owner alive.
std::shared_ptr<AudioCapture> AudioCapture::create(AudioCaptureEnvironment environment) {
    std::shared_ptr<AudioCapture> capture(new AudioCapture(std::move(environment)));
    std::weak_ptr<AudioCapture> weak = capture;
    capture->m_processor = AudioProcessor::create(
        capture->m_meter,
        [events = capture->m_events](const AudioCaptureEvent& event) { events.send(event); },
        capture->m_environment.processingTimers,
        capture->m_environment.makeClassifier ? capture->m_environment.makeClassifier
                                              : AudioProcessor::defaultClassifierFactory());
    return capture;
}

AudioCapture::AudioCapture(AudioCaptureEnvironment environment)
    : m_environment(std::move(environment)),
      m_events(platform::EventChannel<AudioCaptureEvent>::bounded(kEventBound)),
      m_control(std::string(platform::kBundleIdentifier) + ".audio.control") {}

// Queue tasks hold a strong reference while they run, so the last one can be dropped on the
// control queue itself. Waiting for that queue from there would deadlock, hence the direct call.
AudioCapture::~AudioCapture() {
    if (m_control.isCurrent()) {
        stopOnQueue();
    } else {
        m_control.sync([this] { stopOnQueue(); });
    }
    m_deviceMonitor.reset();
    m_events.finish();
}

// Blocks the caller until the queue has finished the start, including any waits between
// format-change attempts.
platform::Expected<void, AudioCaptureError> AudioCapture::start(const AudioCaptureConfiguration& configuration) {
    platform::Expected<void, AudioCaptureError> result;
    m_control.sync([&] { result = startOnQueue(configuration); });
    return result;
}

platform::Expected<void, AudioCaptureError> AudioCapture::update(const AudioCaptureConfiguration& configuration) {
    platform::Expected<void, AudioCaptureError> result;
    m_control.sync([&] { result = updateOnQueue(configuration); });
    return result;
}

void AudioCapture::stop() {
    m_control.sync([this] { stopOnQueue(); });
}

platform::MediaTime AudioCapture::latency() const { return platform::MediaTime(m_processor->latencyNanos(), 1'000'000'000); }
void AudioCapture::setSink(std::shared_ptr<AudioRecordingSink> sink) { m_processor->setSink(std::move(sink)); }
void AudioCapture::drain() { m_processor->drain(); }
AudioLevels AudioCapture::currentLevels() { return m_meter.levels(static_cast<uint64_t>(platform::hostTimeNs())); }

// Has a mutex of its own, so a reader needn't wait for the control queue while a start or rebuild
// occupies it.
std::optional<AudioInputDevice> AudioCapture::runningDevice() {
    std::lock_guard lock(m_runningMutex);
    return m_runningDevice;
}

// Runs the task on the control queue whichever timer fires it: injected timers may fire elsewhere
// and need the hop, while a call already on the queue runs at once. The weak reference lets the
// capture die with a timer pending.
platform::TimerHandle AudioCapture::after(int64_t delayNs, std::function<void(AudioCapture&)> task) {
    std::weak_ptr<AudioCapture> weak = weak_from_this();
    auto hop = [weak, task = std::move(task)] {
        auto self = weak.lock();
        if (!self) return;
        if (self->m_control.isCurrent()) {
            task(*self);
            return;
        }
        self->m_control.async([weak, task] {
            if (auto s = weak.lock()) task(*s);
        });
    };
    return m_environment.timers ? m_environment.timers->after(delayNs, std::move(hop)) : m_control.after(delayNs, std::move(hop));
}

platform::Expected<void, AudioCaptureError> AudioCapture::startOnQueue(const AudioCaptureConfiguration& configuration) {
    NORVALE_ASSERT_ON(m_control);
    // An environment without an authorization hook counts as authorized.
    const auto status = m_environment.authorizationStatus ? m_environment.authorizationStatus() : AudioAuthorizationStatus::authorized;
    if (status == AudioAuthorizationStatus::notDetermined)
        return platform::unexpected(AudioCaptureError{AudioCaptureError::Code::microphoneAccessNotDetermined, 0, {}});
    if (status != AudioAuthorizationStatus::authorized)
        return platform::unexpected(AudioCaptureError{AudioCaptureError::Code::microphoneAccessDenied, 0, {}});
    // The sound server stands in for the platform's consent: one that can't be reached is a
    // start that can't happen, not a missing microphone.
    if (auto reason = m_environment.devices->unreachableReason())
        return platform::unexpected(AudioCaptureError::couldNotStart(*reason));
    // A second start begins afresh with cleared counters. The checks above come first, so a
    // refused start leaves a running capture as it was.
    if (m_configuration) stopOnQueue();
    m_configuration = configuration;
    m_processor->configure(configuration);
    // Must come before startEngine(), since startGraph() uses the monitor without a null check.
    startDeviceMonitor();
    // A failed first start is undone completely and not retried; the caller has the error. Compare
    // updateOnQueue(), which keeps the configuration and tries again.
    if (auto ok = startEngine(); !ok) {
        stopOnQueue();
        return ok;
    }
    startWatchdog();
    return {};
}

void AudioCapture::startDeviceMonitor() {
    if (!m_deviceMonitor) {
        std::weak_ptr<AudioCapture> weak = weak_from_this();
        m_deviceMonitor = std::make_unique<AudioDeviceMonitor>(m_control, m_environment.devices, [weak] {
            if (auto self = weak.lock()) self->scheduleReconcile(kReconcileDelayNs);
        });
    }
    m_deviceMonitor->startListening();
}

// Lists the devices to try in order: the chosen one if present, then the default input unless it
// is the same device. With "usb" chosen but unplugged and "built-in" as default, the list is just
// "built-in".
std::vector<AudioDeviceCandidate> AudioCapture::resolveDevice(const std::optional<QString>& uid) {
    std::vector<AudioDeviceCandidate> candidates;
    if (uid) {
        if (auto device = m_environment.devices->device(*uid)) candidates.push_back(*device);
    }
    if (auto fallback = m_environment.devices->defaultInput()) {
        if (candidates.empty() || candidates.front().device.id != fallback->device.id) candidates.push_back(*fallback);
    }
    return candidates;
}

// Takes the first candidate that starts. When all fail, the caller gets the last one's error; the
// earlier ones are only logged.
platform::Expected<void, AudioCaptureError> AudioCapture::startEngine() {
    const auto candidates = resolveDevice(m_configuration ? m_configuration->deviceID : std::nullopt);
    if (candidates.empty()) return platform::unexpected(AudioCaptureError{AudioCaptureError::Code::noMicrophone, 0, {}});
    AudioCaptureError last;
    for (const AudioDeviceCandidate& candidate : candidates) {
        auto ok = startGraph(candidate);
        if (ok) return {};
        last = ok.error();
        platform::logError(lcAudio(), QStringLiteral("Couldn’t start %1: %2").arg(candidate.device.name, description(last)));
    }
    return platform::unexpected(last);
}

platform::Expected<void, AudioCaptureError> AudioCapture::startGraph(const AudioDeviceCandidate& candidate) {
    std::vector<InputRoute> routes;
    if (!s_prefersInputTap) routes.push_back(InputRoute::sinkNode);
    routes.push_back(InputRoute::tap);
    AudioCaptureError last;
    for (InputRoute route : routes) {
        auto graph = makeGraph(candidate, route);
        if (!graph) {
            last = graph.error();
            platform::logError(lcAudio(), QStringLiteral("Couldn’t start %1 with a %2: %3")
                                            .arg(candidate.device.name, toText(route), description(last)));
            continue;
        }
        // The front route is the sink node only if this loop tried it first, so a tap that starts
        // here means the sink node failed.
        if (route == InputRoute::tap && routes.front() == InputRoute::sinkNode) s_prefersInputTap = true;
        m_graph = std::move(*graph);
        m_deviceMonitor->watch(m_graph->deviceObjectID());
        m_needsRebuild = false;
        // The watchdog counts afresh for the new graph. m_stallRestarts is left alone, or a graph
        // that starts but stays silent would be restarted without limit.
        m_lastCallbackCount = 0;
        m_stalledTicks = 0;
        {
            std::lock_guard lock(m_runningMutex);
            m_runningDevice = m_graph->device();
        }
        const AudioInputDevice& device = m_graph->device();
        // A rebuild on the same device announces nothing: tearDownGraph() leaves m_activeDevice
        // set for this comparison. For a device that isn't Bluetooth, nullopt withdraws an earlier
        // Bluetooth notice.
        if (!m_activeDevice || m_activeDevice->id != device.id) {
            m_activeDevice = device;
            sendEvent(AudioCaptureEvent::deviceChanged(device));
            sendEvent(AudioCaptureEvent::bluetoothInput(device.transport == AudioInputDevice::Transport::bluetooth
                                                       ? std::optional<QString>(device.name)
                                                       : std::nullopt));
        }
        sendEvent(AudioCaptureEvent::voiceIsolation(m_processor->isIsolationAvailable()));
        return {};
    }
    return platform::unexpected(last);
}

platform::Expected<std::unique_ptr<AudioGraph>, AudioCaptureError> AudioCapture::makeGraph(const AudioDeviceCandidate& candidate,
                                                                                          InputRoute route) {
    for (int attempt = 1;; ++attempt) {
        // Each attempt gets its own number, so a late callback from an abandoned graph no longer
        // matches and is ignored.
        const int generation = ++m_generation;
        std::weak_ptr<AudioCapture> weak = weak_from_this();
        AudioGraphRequest request{candidate, route, generation, &m_meter.raw, [weak, generation] {
                                      // Any thread: only hop.
                                      if (auto self = weak.lock())
                                          self->m_control.async([weak, generation] {
                                              if (auto s = weak.lock()) s->handleConfigurationChange(generation);
                                          });
                                  }};
        AudioCaptureError error;
        auto graph = m_environment.makeGraph(request);
        if (graph) {
            auto resampler = MonoResampler::create((*graph)->producer().sampleRate());
            if (!resampler) {
                (*graph)->stop();
                error = resampler.error();
            } else {
                // The processor needs the ring and resampler before the graph delivers its first
                // samples, so the generation begins before start(); a failed start ends it again.
                m_processor->beginGeneration(generation, (*graph)->producer().ring(),
                                             std::shared_ptr<MonoResampler>(std::move(*resampler)));
                auto started = (*graph)->start();
                if (started) return std::move(*graph);
                (*graph)->stop();
                m_processor->endGeneration(generation);
                error = started.error();
            }
        } else {
            error = graph.error();
        }
        // Only a format change during the start is worth another try. Attempts count from 1, so a
        // limit of 3 would mean two waits at most.
        if (error.code != AudioCaptureError::Code::inputFormatChanged || attempt >= kFormatChangeAttempts)
            return platform::unexpected(error);
        platform::logInfo(lcAudio(), QStringLiteral("%1 changed format while starting; retrying (attempt %2)")
                                       .arg(candidate.device.name)
                                       .arg(attempt + 1));
        // This wait holds up the control queue, and with it anyone calling start(), update() or
        // stop().
        if (m_environment.sleep) {
            m_environment.sleep(kFormatChangeWaitNs);
        } else {
            std::this_thread::sleep_for(std::chrono::nanoseconds(kFormatChangeWaitNs));
        }
    }
}

platform::Expected<void, AudioCaptureError> AudioCapture::updateOnQueue(const AudioCaptureConfiguration& configuration) {
    NORVALE_ASSERT_ON(m_control);
    // Before a start, or after a stop, an update succeeds without being remembered.
    if (!m_configuration) return {};
    const AudioCaptureConfiguration previous = *m_configuration;
    m_configuration = configuration;
    // Isolation changes apply to the running processor; only a change of device needs a new graph.
    m_processor->applyIsolation(configuration.isolationEnabled, configuration.model, configuration.isolationStrength);
    if (configuration.isolationEnabled != previous.isolationEnabled || configuration.model != previous.model)
        sendEvent(AudioCaptureEvent::voiceIsolation(m_processor->isIsolationAvailable()));
    if (configuration.deviceID == previous.deviceID) return {};
    const auto candidates = resolveDevice(configuration.deviceID);
    // With nothing running and nothing to start, the stored choice waits for the next reconcile.
    if (candidates.empty() && !m_graph) return {};
    // The new choice may resolve to the device already running, as when the default is picked by
    // name; the graph then keeps going without a gap.
    if (m_graph && !candidates.empty() && candidates.front().device.id == m_graph->device().id) return {};
    tearDownGraph();
    if (auto ok = startEngine(); !ok) {
        // The configuration stays, so the capture is still meant to run and recovery takes over
        // after the error is returned.
        m_needsRebuild = true;
        scheduleReconcile(kRetryDelayNs);
        return ok;
    }
    return {};
}

// Timers and the monitor go first so that nothing schedules a restart during the teardown. A
// watchdog tick already queued finds no configuration and returns. Also undoes a failed start, and
// does no harm when nothing runs.
void AudioCapture::stopOnQueue() {
    m_watchdog.cancel();
    m_watchdog = {};
    cancelReconcile();
    if (m_deviceMonitor) m_deviceMonitor->stop();
    tearDownGraph();
    m_configuration.reset();
    m_activeDevice.reset();
    m_needsRebuild = false;
    m_stallRestarts = 0;
    m_failedRecoveries = 0;
    m_hasReportedFailure = false;
    if (m_processor) m_processor->reset();
}

void AudioCapture::tearDownGraph() {
    if (!m_graph) return;
    // The graph stops before its generation ends, so the processor lets go of the ring after the
    // producer was told to stop. The generation has to be read before the graph is reset.
    m_graph->stop();
    m_processor->endGeneration(m_graph->generation());
    m_graph.reset();
    {
        std::lock_guard lock(m_runningMutex);
        m_runningDevice.reset();
    }
    if (m_deviceMonitor && m_deviceMonitor->watchedDevice()) m_deviceMonitor->watch(std::nullopt);
}

void AudioCapture::cancelReconcile() {
    m_reconcileWork.cancel();
    m_reconcileWork = {};
    // Cancelling can't recall a task that has already hopped to the queue. If it carries token 4
    // and this makes it 5, the task finds the mismatch and does nothing.
    ++m_reconcileToken;
}

// Replaces any pending reconcile, so a burst of device notifications ends in one run, a delay
// after the last.
void AudioCapture::scheduleReconcile(int64_t delayNs) {
    cancelReconcile();
    const uint64_t token = m_reconcileToken;
    m_reconcileWork = after(delayNs, [token](AudioCapture& self) {
        if (self.m_reconcileToken == token) self.reconcileDevices();
    });
}

// Brings the graph in line with the configuration and the devices present. It may be called early
// or repeatedly: a healthy graph on the right device is left alone.
void AudioCapture::reconcileDevices() {
    NORVALE_ASSERT_ON(m_control);
    ++m_reconciliations;
    cancelReconcile();
    if (!m_configuration) return;
    if (m_activeDevice && !m_environment.devices->device(m_activeDevice->id)) {
        platform::logError(lcAudio(), QStringLiteral("%1 disconnected").arg(m_activeDevice->name));
        // Forgetting the device makes the next successful start announce its device, even if the
        // same one comes back.
        m_activeDevice.reset();
        m_needsRebuild = true;
        sendEvent(AudioCaptureEvent::deviceLost());
    }
    const auto candidates = resolveDevice(m_configuration->deviceID);
    if (m_graph && !m_needsRebuild && !candidates.empty()) {
        // The chosen device comes first in the list, so when it returns while the fallback is
        // running the two ids differ and the capture switches back.
        if (candidates.front().device.id == m_graph->device().id) return;
        tearDownGraph();
    } else {
        tearDownGraph();
        if (candidates.empty()) {
            platform::logError(lcAudio(), QStringLiteral("No microphone is available; waiting for one"));
            // No retry is timed here, as there is nothing to try; the next device notification
            // brings the capture back through a reconcile.
            if (m_deviceMonitor) m_deviceMonitor->awaitServer();
            return;
        }
    }
    auto ok = startEngine();
    if (ok) {
        m_failedRecoveries = 0;
        return;
    }
    ++m_failedRecoveries;
    platform::logError(lcAudio(), QStringLiteral("Couldn’t restart the microphone (attempt %1): %2")
                                    .arg(m_failedRecoveries)
                                    .arg(description(ok.error())));
    // The first and second failures each schedule a retry. The third reports the failure, once,
    // and ends the timed retries; a device change can still trigger another attempt.
    if (m_failedRecoveries > 2) {
        if (!m_hasReportedFailure) {
            m_hasReportedFailure = true;
            sendEvent(AudioCaptureEvent::failed());
        }
    } else {
        m_needsRebuild = true;
        scheduleReconcile(kRetryDelayNs);
    }
}

void AudioCapture::handleConfigurationChange(int generation) {
    NORVALE_ASSERT_ON(m_control);
    // The graph may have been replaced or stopped between the callback and this task.
    if (!m_graph || m_graph->generation() != generation) return;
    if (m_graph->isRunning()) {
        platform::logInfo(lcAudio(), QStringLiteral("The audio configuration changed; the engine kept running"));
        return;
    }
    platform::logInfo(lcAudio(), QStringLiteral("The microphone’s format changed; rebuilding the audio graph"));
    m_needsRebuild = true;
    scheduleReconcile(kReconcileDelayNs);
}

void AudioCapture::startWatchdog() {
    m_watchdog.cancel();
    std::weak_ptr<AudioCapture> weak = weak_from_this();
    auto tick = [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->m_control.async([weak] {
            if (auto s = weak.lock()) s->watchdogTick();
        });
    };
    m_watchdog = m_environment.timers ? m_environment.timers->every(kWatchdogIntervalNs, std::move(tick))
                                      : m_control.every(kWatchdogIntervalNs, std::move(tick));
}

void AudioCapture::watchdogTick() {
    NORVALE_ASSERT_ON(m_control);
    // Without a graph there is no callback count to judge; reconciling handles that state.
    if (!m_configuration || !m_graph) return;
    const int64_t count = m_graph->producer().callbacks();
    const bool changed = count != m_lastCallbackCount;
    m_lastCallbackCount = count;
    // Any movement in the count shows that audio flows, which also renews the restart allowance
    // and lets a later failure be reported again.
    if (changed) {
        m_stalledTicks = 0;
        m_stallRestarts = 0;
        m_hasReportedFailure = false;
        return;
    }
    ++m_stalledTicks;
    // A source that delivers in bursts is silent for its whole latency between them: only a
    // silence longer than that, and at least the usual, is a stall.
    const auto burstTicks = static_cast<int>((m_graph->deliveryIntervalNs() + kWatchdogIntervalNs - 1) / kWatchdogIntervalNs) + 2;
    // For a delivery interval of 2.5 watchdog intervals, burstTicks is 3 + 2 = 5 silent ticks.
    // After a reported failure the watchdog stops restarting until callbacks are seen again.
    if (m_stalledTicks < std::max(kStalledTicksBeforeRestart, burstTicks) || m_hasReportedFailure) return;
    m_stalledTicks = 0;
    // Not a single callback points to the route and not to a passing stall, so the change to the
    // tap isn't counted as a restart.
    if (count == 0 && m_graph->route() == InputRoute::sinkNode) {
        platform::logError(lcAudio(), QStringLiteral("The sink node delivered nothing from %1; using a tap on the input instead")
                                        .arg(m_graph->device().name));
        s_prefersInputTap = true;
    } else {
        ++m_stallRestarts;
        // The count is raised before the test: with a maximum of 3, three restarts are made and
        // the fourth stall reports failure.
        if (m_stallRestarts > kMaximumStallRestarts) {
            m_hasReportedFailure = true;
            sendEvent(AudioCaptureEvent::failed());
            return;
        }
        platform::logError(lcAudio(),
                           QStringLiteral("No microphone audio for 2 s; restarting the audio engine (attempt %1)").arg(m_stallRestarts));
    }
    // Without this flag reconcileDevices() would see the right device on an existing graph and
    // return without rebuilding.
    m_needsRebuild = true;
    reconcileDevices();
}

}  // namespace norvale
