#pragma once
// Scriptable stand-ins for a take's inputs and the application's services: a screen capture
// that delivers what the test hands it on the take's queues, a microphone with its own
// processing queue, a camera, the live inputs, the bubble, a Space watcher, and service
// closures whose answers the test decides. Plus a pump for the GUI thread's coroutines.

#include "session/ResolvedCaptureSource.h"
#include "platform/core/Continuation.h"
#include "platform/core/SerialQueue.h"
#include "recording/BubblePresenting.h"
#include "recording/CaptureQueues.h"
#include "platform/core/EventChannel.h"
#include "recording/LiveInputsProviding.h"
#include "recording/RecordingEvent.h"
#include "recording/RecordingCamera.h"
#include "recording/RecordingMicrophone.h"
#include "recording/ScreenCapturing.h"
#include "recording/SpaceTracking.h"
#include "support/EventLoop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace norvale::testing {

// Starts an eager coroutine and keeps its outcome until the test reads it.
template <class T>
struct Outcome {
    std::shared_ptr<std::optional<T>> value = std::make_shared<std::optional<T>>();
    bool isDone() const { return value->has_value(); }
};
template <class T>
QCoro::Task<> store(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> into) {
    *into = co_await std::move(task);
}
inline QCoro::Task<> storeVoid(QCoro::Task<> task, std::shared_ptr<std::optional<bool>> into) {
    co_await std::move(task);
    *into = true;
}
template <class T>
Outcome<T> launch(QCoro::Task<T> task) {
    Outcome<T> outcome;
    store(std::move(task), outcome.value);
    return outcome;
}
inline Outcome<bool> launch(QCoro::Task<> task) {
    Outcome<bool> outcome;
    storeVoid(std::move(task), outcome.value);
    return outcome;
}
// Runs a coroutine to its end on the GUI thread.
template <class T>
T await(QCoro::Task<T> task) {
    auto outcome = launch(std::move(task));
    if (!pumpUntil([&] { return outcome.isDone(); })) {
        ADD_FAILURE() << "the awaited work never finished";
        std::abort();
    }
    return std::move(**outcome.value);
}
inline void awaitVoid(QCoro::Task<> task) {
    auto outcome = launch(std::move(task));
    pumpUntil([&] { return outcome.isDone(); });
}

// Gathers a take's events until its channel ends, then sets `finished`.
QCoro::Task<> collectEvents(platform::EventChannel<RecordingEvent> channel,
                            std::shared_ptr<std::vector<RecordingEvent>> into, std::shared_ptr<bool> finished);
// Which case an event is, with its warning or reason, for comparisons in tests.
std::string describe(const RecordingEvent& event);

// A gate a fake waits on until the test opens it.
class Gate {
public:
    void open() { m_continuation.resume(true); }
    platform::Continuation<bool> continuation() const { return m_continuation; }

private:
    platform::Continuation<bool> m_continuation;
};

class FakeScreenCapture final : public ScreenCapturing {
public:
    struct Script {
        Result startResult;
        Result restartResult;
        std::shared_ptr<Gate> holdStart;   // start waits for it when set
        std::shared_ptr<Gate> holdStop;    // stop waits for it when set
    };
    struct Calls {
        std::atomic<int> start{0}, stop{0}, restart{0}, reapply{0};
    };

    FakeScreenCapture(CaptureQueues queues, std::shared_ptr<Script> script, std::shared_ptr<Calls> calls)
        : m_queues(std::move(queues)), m_script(std::move(script)), m_calls(std::move(calls)) {}

    QCoro::Task<Result> start(std::weak_ptr<ScreenCaptureOutput> output) override;
    QCoro::Task<> stop() override;
    QCoro::Task<Result> restart() override;
    void reapplyContentFilter() override { ++m_calls->reapply; }

    // Delivers on the take's queues, as the platform stream does; nothing once stopped.
    void deliverFrame(const platform::SampleBuffer& frame);
    void deliverSystemAudio(const platform::SampleBuffer& audio);
    void interrupt(platform::MediaTime hostTime);
    void endForGood(StopReason reason);
    bool isRunning() const { return m_running.load(); }

private:
    const CaptureQueues m_queues;
    const std::shared_ptr<Script> m_script;
    const std::shared_ptr<Calls> m_calls;
    std::mutex m_mutex;
    std::weak_ptr<ScreenCaptureOutput> m_output;   // guarded by m_mutex
    std::atomic<bool> m_running{false};
};

class FakeMicrophone final : public RecordingMicrophone {
public:
    explicit FakeMicrophone(platform::MediaTime latency = platform::MediaTime(10'000'000, 1'000'000'000))
        : m_latency(latency) {}
    platform::MediaTime latency() const override { return m_latency; }
    void setSink(std::shared_ptr<AudioRecordingSink> sink) override;
    void drain() override {
        m_queue.drain();
        if (m_stallAfterDrain.valid()) holdUntil(m_stallAfterDrain);
    }

    // The host time the attachment reports the noise state at; set by the test's clock.
    std::function<platform::MediaTime()> now;
    NoiseIndicator noiseState;
    // Both the processed and the raw copy of one captured buffer.
    void deliver(const platform::SampleBuffer& buffer);
    void deliverNoise(const NoiseIndicator& state, platform::MediaTime hostTime);
    bool hasSink() const;
    // Its processing queue does nothing more until `opened` is ready: from now on, or from the
    // end of the next drain.
    void holdUntil(std::shared_future<void> opened) {
        m_queue.async([opened] { opened.wait(); });
    }
    void stallAfterDrain(std::shared_future<void> opened) { m_stallAfterDrain = std::move(opened); }
    // Sink changes asked for so far, counted before they wait for the processing queue.
    int sinkChangesAsked() const { return m_sinkChangesAsked.load(); }
    int attachCount() const { return m_attachCount.load(); }
    // Sink changes asked for on the GUI thread, which would wait there for this queue.
    int sinkChangesOnGuiThread() const { return m_sinkChangesOnGuiThread.load(); }
    void waitIdle() { m_queue.drain(); }

private:
    const platform::MediaTime m_latency;
    platform::SerialQueue m_queue{"org.norvale.Norvale.test.microphone"};
    std::shared_ptr<AudioRecordingSink> m_sink;   // used on m_queue only
    std::atomic<int> m_attachCount{0};
    std::atomic<int> m_sinkChangesOnGuiThread{0};
    std::atomic<int> m_sinkChangesAsked{0};
    std::shared_future<void> m_stallAfterDrain;   // set before the stop
};

class FakeCamera final : public RecordingCamera {
public:
    std::optional<Dimensions> dimensions;
    std::optional<Dimensions> activeDimensions() const override { return dimensions; }
    void setSink(std::shared_ptr<CameraRecordingSink> sink) override;
    // Hands the frame to the sink on `queue` (the take's camera queue), as the frame receiver does.
    void deliver(const platform::SampleBuffer& frame, platform::SerialQueue& queue);
    bool hasSink() const;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<CameraRecordingSink> m_sink;   // guarded by m_mutex
};

class FakeLiveInputs final : public LiveInputsProviding {
public:
    State microphoneStateValue = State::off;
    State cameraStateValue = State::off;
    std::shared_ptr<FakeMicrophone> microphoneDevice = std::make_shared<FakeMicrophone>();
    std::shared_ptr<FakeCamera> cameraDevice = std::make_shared<FakeCamera>();
    std::optional<QString> microphoneNameValue = QStringLiteral("Sine Input");
    std::optional<QString> cameraNameValue = QStringLiteral("Test Camera");
    std::shared_ptr<Gate> holdPendingWork;   // waitForPendingWork waits for it when set

    QCoro::Task<> waitForPendingWork() override;
    State microphoneState() const override { return microphoneStateValue; }
    State cameraState() const override { return cameraStateValue; }
    std::shared_ptr<RecordingMicrophone> microphone() const override { return microphoneDevice; }
    std::shared_ptr<RecordingCamera> camera() const override { return cameraDevice; }
    std::optional<QString> microphoneName() const override { return microphoneNameValue; }
    std::optional<QString> cameraName() const override { return cameraNameValue; }
};

class FakeBubble final : public BubblePresenting {
public:
    BubbleStyle current;
    std::optional<platform::Rect> area;
    std::optional<platform::Rect> contentRect() const override { return area; }
    void setContentRect(const std::optional<platform::Rect>& rect) override { area = rect; }
    BubbleStyle style() const override { return current; }
    void setStyle(const BubbleStyle& style) override { current = style; }
    void show(bool) override {}
    void hide() override {}
    void follow(std::optional<uint32_t>) override {}
    void setCameraVisible(bool, bool) override {}
    void resetFraming() override {}
};

class FakeSpaceTracker final : public SpaceTracking {
public:
    std::function<void(bool)> handler;
    bool stopped = false;
    void start(std::function<void(bool)> onChange) override { handler = std::move(onChange); }
    void stop() override {
        handler = nullptr;
        stopped = true;
    }
};

// A resolved display source of `width` × `height` pixels at scale 1.
ResolvedCaptureSource displaySource(double width, double height);

}  // namespace norvale::testing
