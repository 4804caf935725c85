#pragma once
// Scripted live inputs for tests of their owner: a microphone whose start can be held until the
// test lets it go and whose answers the test decides, and a camera whose starts wait for the
// test's answer. Both report the events the test sends.

#include "audio/MicrophoneCapturing.h"
#include "camera/CameraCapturing.h"
#include "platform/core/Continuation.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace norvale::testing {

class ScriptedMicrophone final : public MicrophoneCapturing {
public:
    platform::EventChannel<AudioCaptureEvent> channel;
    std::mutex mutex;
    std::condition_variable released;
    bool holdStarts = false;                                    // guarded by mutex
    std::optional<AudioCaptureError> startError;                // guarded by mutex
    bool startFailsOnce = false;                                // guarded by mutex: the error answers one start only
    std::vector<std::string> calls;                             // guarded by mutex: "start", "update", "stop"
    std::optional<AudioCaptureConfiguration> lastConfiguration; // guarded by mutex

    void release() {
        std::lock_guard lock(mutex);
        holdStarts = false;
        released.notify_all();
    }
    std::vector<std::string> callList() {
        std::lock_guard lock(mutex);
        return calls;
    }

    platform::EventChannel<AudioCaptureEvent> events() const override { return channel; }
    platform::Expected<void, AudioCaptureError> start(const AudioCaptureConfiguration& configuration) override {
        std::unique_lock lock(mutex);
        calls.push_back("start");
        lastConfiguration = configuration;
        released.wait(lock, [&] { return !holdStarts; });
        if (startError) {
            const AudioCaptureError error = *startError;
            if (startFailsOnce) startError.reset();
            return platform::unexpected(error);
        }
        return {};
    }
    platform::Expected<void, AudioCaptureError> update(const AudioCaptureConfiguration& configuration) override {
        std::lock_guard lock(mutex);
        calls.push_back("update");
        lastConfiguration = configuration;
        return {};
    }
    void stop() override {
        std::lock_guard lock(mutex);
        calls.push_back("stop");
    }
    AudioLevels currentLevels() override { return {}; }
    platform::MediaTime latency() const override { return platform::MediaTime::zero(); }
    void setSink(std::shared_ptr<AudioRecordingSink>) override {}
    void drain() override {}
};

class ScriptedCamera final : public CameraCapturing {
public:
    struct Start {
        std::optional<std::string> deviceID;
        bool centerStage;
    };
    platform::EventChannel<CameraCaptureEvent> channel;
    std::vector<Start> starts;
    int stops = 0;
    // Starts answer at once with this unless holdStarts; held ones wait in `pending`.
    StartResult answer = StartResult();
    bool holdStarts = false;
    std::deque<platform::Continuation<StartResult>> pending;

    platform::EventChannel<CameraCaptureEvent> events() const override { return channel; }
    QCoro::Task<StartResult> start(std::optional<std::string> deviceID, bool centerStage) override {
        starts.push_back({deviceID, centerStage});
        if (!holdStarts) co_return answer;
        platform::Continuation<StartResult> wait;
        pending.push_back(wait);
        auto result = co_await wait;
        co_return result ? *result : StartResult(platform::unexpected(CameraCaptureError::didNotStart()));
    }
    void answerNext(StartResult result) {
        auto next = pending.front();
        pending.pop_front();
        next.resume(std::move(result));
    }
    void stop() override { ++stops; }
    std::optional<Dimensions> activeDimensions() const override { return Dimensions{1280, 720}; }
    void setSink(std::shared_ptr<CameraRecordingSink>) override {}
};

}  // namespace norvale::testing
