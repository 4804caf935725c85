#pragma once
// The screen stream of one take: starts it on the take's content filter, hands every usable
// frame and every system-audio buffer to the take, follows display changes, repairs a failed
// stream by starting a new one unless the last restart is less than 30 s old, and tells the
// take why the stream ended when it cannot go on. Stream control runs on the take's `control`
// queue; frames arrive on `screen` and system audio on `audio`. The take is held weakly.

#include "capture/ScreenStreamSettings.h"
#include "platform/x11/ContentFilter.h"
#include "platform/core/HostClock.h"
#include "platform/media/SampleBuffer.h"
#include "recording/CaptureQueues.h"
#include "recording/ScreenCapturing.h"
#include "session/CaptureSource.h"

#include <functional>
#include <memory>
#include <optional>

namespace norvale {

class ScreenCapture final : public ScreenCapturing {
public:
    // A failure reported by a platform stream.
    struct StreamError {
        enum class Code {
            other,            // a failure that a new stream may repair
            userDeclined,     // screen recording was refused
            systemStopped,    // the system took the capture away
            userStopped,      // the user ended it through the desktop's own controls
            sourceGone,       // the recorded window closed or the display went away
        };
        Code code = Code::other;
        QString domain;
        long number = 0;          // the platform's own error number, for the log
        QString description;
        friend bool operator==(const StreamError&, const StreamError&) = default;
    };
    using Completion = std::function<void(std::optional<StreamError>)>;

    // The state of a delivered frame; only complete and started frames carry a new picture.
    enum class FrameStatus { complete, idle, blank, suspended, started, stopped };

    // What a platform stream reports. `frame` runs on the `screen` queue and `audio` on the
    // `audio` queue; `stopped`, `audioInterrupted` and `displayChanged` on any thread.
    struct StreamCallbacks {
        std::function<void(platform::SampleBuffer, std::optional<FrameStatus>)> frame;
        std::function<void(platform::SampleBuffer)> audio;
        std::function<void(StreamError)> stopped;
        // The system audio stopped at a host time (ns) and the stream is reconnecting it; the
        // picture goes on.
        std::function<void(int64_t)> audioInterrupted;
        // Whether the system audio's source plays (sound is on its way); any thread.
        std::function<void(bool)> audioPlaying;
        std::function<void(platform::Size)> displayChanged;   // the display's new size in points
    };

    // One platform stream. Completions may run on any thread. A stream that captures audio
    // completes its start once the sound that plays reaches it, so that a take begun at once
    // has it from its first moment.
    class Stream {
    public:
        virtual ~Stream() = default;
        virtual void startCapture(Completion completion) = 0;
        virtual void stopCapture(Completion completion) = 0;
        virtual void updateContentFilter(const platform::ContentFilter& filter, Completion completion) = 0;
        virtual void updateConfiguration(const ScreenStreamConfiguration& configuration, Completion completion) = 0;
    };
    // Makes a stream with the screen output and, when the configuration captures audio, the
    // audio output; fails when an output cannot be added.
    using StreamFactory = std::function<platform::Expected<std::unique_ptr<Stream>, StreamError>(
        const platform::ContentFilter&, const ScreenStreamConfiguration&, const CaptureQueues&, StreamCallbacks)>;

    // The stream of the X server and the sound server (shared memory grabs, PulseAudio monitor).
    static StreamFactory x11StreamFactory();

    ScreenCapture(platform::ContentFilter filter, uint32_t displayID, CaptureSource::Kind sourceKind,
                  CaptureQueues queues, ScreenStreamSettings settings, StreamFactory factory = x11StreamFactory(),
                  const platform::Clock& clock = platform::SystemClock::shared());
    ~ScreenCapture() override;
    ScreenCapture(const ScreenCapture&) = delete;
    ScreenCapture& operator=(const ScreenCapture&) = delete;

    QCoro::Task<Result> start(std::weak_ptr<ScreenCaptureOutput> output) override;
    QCoro::Task<> stop() override;
    QCoro::Task<Result> restart() override;
    void reapplyContentFilter() override;

    // The settings the stream runs with now (they change when the display does). Control queue.
    ScreenStreamSettings currentSettings() const;

    struct Core;

private:
    const std::shared_ptr<Core> d;
};

// The error a failed start hands to the take.
ScreenCapturing::Error startError(const ScreenCapture::StreamError& error);

}  // namespace norvale
