/*
 * Plays back a take's inputs under test control and turns its events into something a test can
 * compare. Frames, audio and interruptions are not handed over on the calling thread: each
 * delivery becomes a job on a queue, and the receiver is called from there. The screen and camera
 * fakes guard their receiver with a mutex, while the microphone touches its sink only on its own
 * queue. Gates suspend start, stop or pending work until the test opens them.
 */
#include "RecordingFakes.h"

#include "recording/QueueWork.h"

#include "session/SessionManifest.h"

namespace norvale::testing {

// The arguments are taken by value so the coroutine keeps them alive while suspended between
// events.
QCoro::Task<> collectEvents(platform::EventChannel<RecordingEvent> channel,
                            std::shared_ptr<std::vector<RecordingEvent>> into, std::shared_ptr<bool> finished) {
    while (auto event = co_await channel.next()) into->push_back(*event);
    *finished = true;
}

std::string describe(const RecordingEvent& event) {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            // Each branch is compiled only for its own alternative, so `e.warning` and `e.reason`
            // are named only where they exist.
            if constexpr (std::is_same_v<T, RecordingEvent::Warning>) return "warning " + e.warning.message().toStdString();
            if constexpr (std::is_same_v<T, RecordingEvent::WarningResolved>) {
                return "resolved " + e.warning.message().toStdString();
            }
            if constexpr (std::is_same_v<T, RecordingEvent::Stopped>) return "stopped " + SessionManifest::stopReasonText(e.reason);
        },
        event.value);
}

QCoro::Task<ScreenCapturing::Result> FakeScreenCapture::start(std::weak_ptr<ScreenCaptureOutput> output) {
    // Counted before the gate, so a test can see that a start was asked for while it is still
    // held.
    ++m_calls->start;
    const std::shared_ptr<Script> script = m_script;
    if (script->holdStart) {
        const auto opened = script->holdStart->continuation();
        co_await opened;
    }
    // A refused first start leaves no output stored, so later deliveries reach nobody.
    if (!script->startResult) co_return script->startResult;
    {
        std::lock_guard lock(m_mutex);
        m_output = std::move(output);
    }
    m_running = true;
    co_return Result{};
}

QCoro::Task<> FakeScreenCapture::stop() {
    ++m_calls->stop;
    m_running = false;
    {
        std::lock_guard lock(m_mutex);
        // Cleared before the gate, so deliveries made while the stop is held are dropped. Jobs
        // queued earlier carry their own weak copy and can still arrive.
        m_output.reset();
    }
    if (const std::shared_ptr<Gate> gate = m_script->holdStop) {
        const auto opened = gate->continuation();
        co_await opened;
    }
    // The platform stream stops on the control queue; frames already queued still arrive.
    std::function<void()> stopped = [] {};
    const auto done = runOn(*m_queues.control, std::move(stopped));
    co_await done;
}

QCoro::Task<ScreenCapturing::Result> FakeScreenCapture::restart() {
    ++m_calls->restart;
    co_return m_script->restartResult;
}

void FakeScreenCapture::deliverFrame(const platform::SampleBuffer& frame) {
    std::weak_ptr<ScreenCaptureOutput> output;
    {
        std::lock_guard lock(m_mutex);
        output = m_output;
    }
    // The job holds the output weakly: a queued frame doesn't keep it alive, and is dropped if it
    // has gone by then.
    m_queues.screen->async([output, frame] {
        if (const auto o = output.lock()) o->appendScreenFrame(frame);
    });
}

void FakeScreenCapture::deliverSystemAudio(const platform::SampleBuffer& audio) {
    std::weak_ptr<ScreenCaptureOutput> output;
    {
        std::lock_guard lock(m_mutex);
        output = m_output;
    }
    m_queues.audio->async([output, audio] {
        if (const auto o = output.lock()) o->appendSystemAudio(audio);
    });
}

void FakeScreenCapture::interrupt(platform::MediaTime hostTime) {
    std::weak_ptr<ScreenCaptureOutput> output;
    {
        std::lock_guard lock(m_mutex);
        output = m_output;
    }
    m_queues.control->async([output, hostTime] {
        if (const auto o = output.lock()) o->screenStreamInterrupted(hostTime);
    });
}

// Only reports the end: the output stays set and `isRunning()` stays true until `stop()`.
void FakeScreenCapture::endForGood(StopReason reason) {
    std::weak_ptr<ScreenCaptureOutput> output;
    {
        std::lock_guard lock(m_mutex);
        output = m_output;
    }
    m_queues.control->async([output, reason] {
        if (const auto o = output.lock()) o->screenCaptureStopped(reason);
    });
}

void FakeMicrophone::setSink(std::shared_ptr<AudioRecordingSink> sink) {
    // Both counters change before the wait below, so they can be read even while the queue is
    // held.
    ++m_sinkChangesAsked;
    if (platform::isMainThread()) ++m_sinkChangesOnGuiThread;
    // Waits its turn: buffers queued before this call go to the old sink, later ones to the new.
    m_queue.sync([this, &sink] {
        m_sink = std::move(sink);
        if (m_sink) {
            ++m_attachCount;
            // Attaching reports the current noise state at once, at time zero if the test set no
            // clock; detaching with null reports nothing.
            m_sink->logNoise(noiseState, now ? now() : platform::MediaTime::zero());
        }
    });
}

void FakeMicrophone::deliver(const platform::SampleBuffer& buffer) {
    m_queue.async([this, buffer] {
        // The sink is looked up when the job runs, not when `deliver` was called.
        if (!m_sink) return;
        m_sink->appendAudio(buffer, false);
        m_sink->appendAudio(buffer, true);
    });
}

void FakeMicrophone::deliverNoise(const NoiseIndicator& state, platform::MediaTime hostTime) {
    m_queue.async([this, state, hostTime] {
        if (m_sink) m_sink->logNoise(state, hostTime);
    });
}

bool FakeMicrophone::hasSink() const {
    bool has = false;
    // Runs behind work already queued, so the answer includes earlier changes but waits while the
    // queue is held.
    const_cast<platform::SerialQueue&>(m_queue).sync([&] { has = m_sink != nullptr; });
    return has;
}

void FakeCamera::setSink(std::shared_ptr<CameraRecordingSink> sink) {
    std::lock_guard lock(m_mutex);
    m_sink = std::move(sink);
}

void FakeCamera::deliver(const platform::SampleBuffer& frame, platform::SerialQueue& queue) {
    std::shared_ptr<CameraRecordingSink> sink;
    {
        std::lock_guard lock(m_mutex);
        sink = m_sink;
    }
    if (!sink) return;
    // Unlike the microphone, the sink is fixed at the call and held strongly, so a queued frame
    // still reaches it after `setSink(nullptr)`.
    queue.async([sink, frame] { sink->appendCameraFrame(frame); });
}

bool FakeCamera::hasSink() const {
    std::lock_guard lock(m_mutex);
    return m_sink != nullptr;
}

QCoro::Task<> FakeLiveInputs::waitForPendingWork() {
    // Read once: replacing `holdPendingWork` later doesn't release a wait already begun.
    const std::shared_ptr<Gate> gate = holdPendingWork;
    if (gate) {
        const auto opened = gate->continuation();
        co_await opened;
    }
}

ResolvedCaptureSource displaySource(double width, double height) {
    ResolvedCaptureSource r(CaptureSource::display(1));
    r.pixelSize = {width, height};
    r.pointSize = {width, height};
    // At scale 1 pixels equal points: 1920 × 1080 gives both sizes and a screen rectangle of that
    // size at the origin.
    r.scale = 1;
    r.screenRect = platform::Rect(0, 0, width, height);
    r.displayID = 1;
    r.title = QStringLiteral("Test Display");
    return r;
}

}  // namespace norvale::testing
